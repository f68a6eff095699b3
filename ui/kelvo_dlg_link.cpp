// The link library: loaded once by its bare file name when the window initialises, its entry
// points looked up by name whenever they are used, unloaded by the close routine.
#include "kelvo_dlg.h"

#include "link_library.h"
#include "message_box.h"
#include "settings_file.h"

#include <dlfcn.h>

#include <optional>
#include <string>

namespace kelvo {

namespace {

constexpr char kDllCaption[] = "Ошибка DLL";
constexpr char kLoadFailedText[] =
    "Невозможно загрузить libKelvoLink.so.\r\n\nФайл отсутствует или испорчен, дальнейшая работа программы "
    "невозможна.";
constexpr char kMissingFunctionText[] = "Неверный адрес функции %1 в библиотеке libKelvoLink.so.";
constexpr char kSetWndName[] = "fnSetWnd";

} // namespace

bool CKelvoDlg::LoadLinkLibrary()
{
    linkLibrary = OpenLinkLibrary(options.linkLibraryName);
    if (linkLibrary == nullptr) {
        ShowOwnedMessage(this, QString::fromUtf8(kLoadFailedText), QString::fromUtf8(kDllCaption),
                         platform::MessageIcon::Error);
        OnClose();
        return false;
    }
    // From here on the library's own boxes are owned by this window.
    if (auto setWnd = FindLinkFunctionAs<KelvoSetWndFn>(kSetWndName))
        setWnd(linkMessageOwner.Handle());
    return true;
}

void* CKelvoDlg::FindLinkFunction(const char* name)
{
    void* function = linkLibrary != nullptr ? ::dlsym(linkLibrary, name) : nullptr;
    if (function == nullptr) {
        ShowLinkMessage(QString::fromUtf8(kMissingFunctionText).arg(QString::fromUtf8(name)),
                        QString::fromUtf8(kDllCaption), platform::MessageIcon::Error);
    }
    return function;
}

void CKelvoDlg::UnloadLinkLibrary()
{
    if (linkLibrary == nullptr)
        return;
    ::dlclose(linkLibrary);
    linkLibrary = nullptr;
}

} // namespace kelvo
