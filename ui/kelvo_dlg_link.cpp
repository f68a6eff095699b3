// The link library: loaded once by its bare file name when the window initialises, its entry
// points looked up by name whenever they are used, unloaded by the close routine.
#include "kelvo_dlg.h"

#include "message_box.h"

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

} // namespace kelvo
