// The link library: loaded once by its bare file name when the window initialises, its entry
// points looked up by name whenever they are used, unloaded by the close routine; and its boxes,
// shown on the UI thread whichever thread the library was called on.
#include "kelvo_dlg.h"

#include "message_box.h"

#include <atomic>

namespace kelvo {

namespace {

constexpr char kDllCaption[] = "Ошибка DLL";
constexpr char kLoadFailedText[] =
    "Невозможно загрузить libKelvoLink.so.\r\n\nФайл отсутствует или испорчен, дальнейшая работа программы "
    "невозможна.";

} // namespace

bool CKelvoDlg::LoadLinkLibrary()
{
    if (!linkLibrary.Load(options.linkLibraryName)) {
        ShowOwnedMessage(this, QString::fromUtf8(kLoadFailedText), QString::fromUtf8(kDllCaption),
                         platform::MessageIcon::Error);
        OnClose();
        return false;
    }
    // From here on the library's own boxes are owned by this window.
    linkLibrary.SetOwner(linkMessageOwner.Handle());
    return true;
}

void* CKelvoDlg::FindLinkFunction(const char* name) { return linkLibrary.Find(name); }

void CKelvoDlg::UnloadLinkLibrary() { linkLibrary.Unload(); }

void CKelvoDlg::ShowLinkMessage(const QString& text, const QString& caption, platform::MessageIcon icon)
{
    const int run = RelayPoll::RunOfThisThread();
    if (run == 0) {
        ShowOwnedMessage(this, text, caption, icon);
        return;
    }
    // The worker waits for the box like any caller of a modal box. A box of a worker that has been
    // stopped is not shown; StopWorker serves the post, so the worker is released at once.
    std::atomic<int> served{0};
    workerCalls.Post([this, run, text, caption, icon, &served] {
        if (run == pollWorker.ActiveRun())
            platform::ShowMessageBox(this, text, caption, icon);
        served.store(1);
        served.notify_one();
    });
    served.wait(0);
}

} // namespace kelvo
