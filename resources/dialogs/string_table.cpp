// The string table: the system-menu item and the tooltips of the icon buttons.
#include "dialog_resources.h"

#include <array>

namespace kelvo {

namespace {

// One row of the table: a string id from dialog_resources.h and its UTF-8 text.
struct StringEntry {
    int id;
    std::string_view text;
};

// There are twelve entries, with ids 101 to 113 except 105. LoadString scans the entries in order,
// so if two entries shared an id, the later one could never be found.
constexpr std::array<StringEntry, 12> kStringTable = {{
    {kStrAboutMenuItem, "О программе Kelvo..."},
    {kStrTipClose, "Выйти из программы."},
    {kStrTipSettings, "Открыть окно настроек программы."},
    {kStrTipConnect, "Подключиться к устройству."},
    {kStrTipSensor, "Включить / Отключить канал."},
    {kStrTipVentControl, "Включить / Отключить контроль вентиляции."},
    {kStrTipSoundToggle, "Включить / Отключить проигрование звука при аварии."},
    {kStrTipAppToggle, "Включить / Отключить запуск программы при аварии."},
    {kStrTipResetMaxima, "Сбросить максимально достигнутую температуру в -40."},
    {kStrTipPlaySound, "Восспроизвести звук."},
    {kStrTipStartApp, "Запустить программу."},
    {kStrTipAbout, "Открыть диалоговое окно описания программы и справки."},
}};

} // namespace

// Searches the table linearly and returns the first entry whose id matches, so id 105 or any other
// absent id gives an empty view.
std::string_view LoadString(int id)
{
    for (const StringEntry& entry : kStringTable) {
        if (entry.id == id)
            return entry.text;
    }
    return {};
}

} // namespace kelvo
