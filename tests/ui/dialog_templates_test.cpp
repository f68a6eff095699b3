// The dialog templates held against the dialogs as they were drawn: every control's id, kind,
// text, rectangle, style and picture written out here by hand, number by number, so that a slip
// in a template (or in its id header, which the template and the windows share) shows up here.
#include "dialog_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::DialogTemplate;
using platform::kNoId;

// A number the drawing does not give.
constexpr int kOpen = INT_MIN;

// One row of the drawing. Any of x, y, width and height may be kOpen, and then ExpectNumber skips
// it. Style is compared only on the bits that the dialog's statedStyles names. Picture is always
// compared exactly, so a row that leaves it at 0 expects a template picture of 0.
struct Expected {
    int id;
    ControlKind kind;
    const char* text;
    // A row without id and without labels is found by its exact x and y in Candidates. Such a row
    // must therefore give both; with kOpen there it would match no control.
    int x, y, width, height;
    // Left at StyleNone, a row expects none of the dialog's stated bits to be set. Bits outside
    // the stated set may still be present in the template.
    unsigned style = platform::StyleNone;
    // A text without id that stands to the left of the control with this id, on its line.
    int labels = 0;
    // Compared for every row, not only for icon statics and pictures.
    int picture = 0; // of icon statics and pictures
};

// One dialog under test: the getter of its template, the header numbers the drawing gives, and its
// rows in drawing order.
struct DialogCase {
    const char* name;
    // Called once per test run. The test keeps the returned reference and the control pointers
    // taken from it.
    const DialogTemplate& (*dialog)();
    int id;
    const char* caption;
    int width, height;
    // The style bits the drawing speaks of; the others are the template's own business.
    unsigned statedStyles;
    // The template must hold exactly this many controls, and each row must claim a different one.
    std::vector<Expected> controls;

    // Found by argument-dependent lookup, so gtest prints the case name in failure messages rather
    // than the raw bytes of the struct.
    friend void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }
};

using enum ControlKind;
// Used for dialog 148, so every style bit of its template is compared and any bit its rows do not
// give fails.
constexpr unsigned kAllStyles = ~0u;
// Short names for the single bits that the rows of dialogs 149 and 100 give.
constexpr unsigned kCentred = platform::CenterText;
constexpr unsigned kReadOnly = platform::ReadOnly;

// Dialog 149. The texts before the lists and edits start in the label column; the drawing gives
// only their x. The texts of the path rows end at x 206 or 207.
const std::vector<Expected> kSettingsControls = {
    {kNoId, GroupBox, "Системные", 7, 7, 140, 182},
    {kNoId, Static, "Фоновй цвет окна:", 15, 20, kOpen, kOpen, 0, 1093},
    {1093, PushButton, "Изменить", 90, 18, 47, 13},
    {kNoId, Static, "Цвет текста:", 16, 36, kOpen, kOpen, 0, 1094},
    {1094, PushButton, "Изменить", 90, 34, 47, 13},
    {kNoId, Static, "Номер порта:", 15, kOpen, kOpen, kOpen, 0, 1090},
    {1090, ComboBox, "", 90, 51, 47, 74},
    {kNoId, Static, "Скорость обмена:", 15, kOpen, kOpen, kOpen, 0, 1086},
    {1086, ComboBox, "", 90, 68, 47, 74},
    {kNoId, Static, "Биты данных:", 15, kOpen, kOpen, kOpen, 0, 1087},
    {1087, ComboBox, "", 90, 85, 47, 93},
    {kNoId, Static, "Стоповые биты:", 15, kOpen, kOpen, kOpen, 0, 1088},
    {1088, ComboBox, "", 90, 102, 47, 86},
    {kNoId, Static, "Контроль четности:", 15, kOpen, kOpen, kOpen, 0, 1089},
    {1089, ComboBox, "", 90, 119, 47, 72},
    {kNoId, Static, "Адрес устройства:", 15, kOpen, kOpen, kOpen, 0, 1091},
    {1091, Edit, "", 90, 136, 47, 12, kCentred},
    {kNoId, Static, "Время чтения (мс):", 15, kOpen, kOpen, kOpen, 0, 1112},
    {1112, Edit, "", 90, 153, 47, 12, kCentred},
    {kNoId, Static, "Время записи (мс):", 15, kOpen, kOpen, kOpen, 0, 1113},
    {1113, Edit, "", 90, 169, 47, 12, kCentred},

    {kNoId, GroupBox, "Звуки", 152, 7, 225, 77},
    {kNoId, Static, "Расцепление:", kOpen, kOpen, kOpen, kOpen, 0, 1095},
    {kNoId, Static, "Тревога:", kOpen, kOpen, kOpen, kOpen, 0, 1096},
    {kNoId, Static, "Вентиляция:", kOpen, kOpen, kOpen, kOpen, 0, 1097},
    {kNoId, Static, "Отказ:", kOpen, kOpen, kOpen, kOpen, 0, 1098},
    {1095, Edit, "", 209, 18, 119, 12, kReadOnly},
    {1096, Edit, "", 209, 33, 119, 12, kReadOnly},
    {1097, Edit, "", 209, 48, 119, 12, kReadOnly},
    {1098, Edit, "", 209, 63, 119, 12, kReadOnly},
    {1007, PushButton, "...", 331, 18, 15, 12},
    {1008, PushButton, "...", 331, 33, 15, 12},
    {1009, PushButton, "...", 331, 48, 15, 12},
    {1010, PushButton, "...", 331, 63, 15, 12},
    {1018, PushButton, "", 352, 17, 18, 15},
    {1019, PushButton, "", 352, 32, 18, 15},
    {1020, PushButton, "", 352, 47, 18, 15},
    {1021, PushButton, "", 352, 62, 18, 15},

    {kNoId, GroupBox, "Приложения", 152, 86, 225, 80},
    {kNoId, Static, "Расцепление:", kOpen, kOpen, kOpen, kOpen, 0, 1099},
    {kNoId, Static, "Тревога:", kOpen, kOpen, kOpen, kOpen, 0, 1100},
    {kNoId, Static, "Вентиляция:", kOpen, kOpen, kOpen, kOpen, 0, 1101},
    {kNoId, Static, "Отказ:", kOpen, kOpen, kOpen, kOpen, 0, 1025},
    {1099, Edit, "", 208, 98, 119, 12, kReadOnly},
    {1100, Edit, "", 208, 114, 119, 12, kReadOnly},
    {1101, Edit, "", 208, 130, 119, 12, kReadOnly},
    {1025, Edit, "", 208, 145, 119, 12, kReadOnly},
    {1026, PushButton, "...", 330, 98, 15, 12},
    {1027, PushButton, "...", 330, 114, 15, 12},
    {1028, PushButton, "...", 330, 130, 15, 12},
    {1029, PushButton, "...", 330, 145, 15, 12},
    {1030, PushButton, "", 352, 97, 18, 15},
    {1031, PushButton, "", 352, 113, 18, 15},
    {1032, PushButton, "", 352, 129, 18, 15},
    {1033, PushButton, "", 352, 145, 18, 15},

    {1014, CheckBox, "Поверх всех окон", 172, 176, 76, 10},
    {1085, PushButton, "Сохранить и выйти", 271, 171, 90, 19},
    {1114, PushButton, "Найти реле...", 7, 194, 140, 15},
};

// Dialog 148: a popup without a title bar.
const std::vector<Expected> kInputControls = {
    {kNoId, Static, "Введите значение:", 3, 3, 66, 8},
    {1001, Edit, "", 23, 15, 57, 12,
     platform::CenterText | platform::AutoHScroll | platform::Border | platform::TabStop},
    {1007, DefPushButton, "Готово", 5, 30, 92, 14, platform::TabStop},
};

// Dialog 100, the about box.
const std::vector<Expected> kAboutControls = {
    {kNoId, Picture, "", 7, 7, 97, 58, 0, 0, 150},
    {1114, Static, "Цифровое Температурное Реле\nKelvo", 113, 4, 201, 28, kCentred},
    {kNoId, Static, "Программа управления и контроля состояния Kelvo", 114, 34, 198, 11, kCentred},
    {kNoId, Static, "Kelvo Версия 2.0", 118, 53, 188, 8, kCentred},
    {kNoId, EtchedLine, "", 7, 69, 305, 1},
    {1007, PushButton, "Справка", 133, 75, 65, 16},
    {1, DefPushButton, "OK", 236, 75, 65, 16},
};


// Dialog 102, the main window. A read-only edit has a border, centred text and scrolls; the
// device controls start disabled.
constexpr unsigned kShown = platform::Border | platform::ReadOnly | platform::CenterText | platform::AutoHScroll;
// The device controls of the main window, which its template starts disabled.
constexpr unsigned kOff = platform::Disabled;
// Marks the group boxes whose titles are centred.
constexpr unsigned kTitle = platform::CenterTitle;
// The style bit carried by the turned headings of the alarm matrix.
constexpr unsigned kTurned = platform::EndEllipsis;
// The turned headings of the alarm matrix are drawn 96 units high, which would run their text
// down across the lamps of sensors 1 and 2 (the matrix starts at 204): the window keeps them 52
// high, ending where the matrix begins. The one number here that is not the drawing's.
constexpr int kHeadingHeight = 52;

// Rows without id here all give x and y, so Candidates tells them apart by kind, text and
// position. For example, three of the etched lines at y 334 differ only in x: 149, 235 and 321.
const std::vector<Expected> kMainControls = {
    {kNoId, GroupBox, "Температурные пороги", 7, 7, 195, 132, kTitle},
    {kNoId, IconStatic, "", 27, 20, 20, 20, 0, 0, 129},
    {kNoId, Static, "Температура включения", 72, 26, 47, 18, kCentred},
    {kNoId, Static, "Дифференциал отключения", 136, 26, 54, 18, kCentred},
    {kNoId, Static, "Расцепление:", 21, 50, 47, 8},
    {kNoId, Static, "Тревога:", 21, 66, 31, 8},
    {kNoId, Static, "Вентиляция:", 21, 82, 44, 8},
    {1001, Edit, "", 72, 49, 32, 12, kShown},
    {1002, Edit, "", 72, 65, 32, 12, kShown},
    {1003, Edit, "", 72, 81, 32, 12, kShown},
    {1004, Edit, "", 138, 49, 32, 12, kShown},
    {1005, Edit, "", 138, 65, 32, 12, kShown},
    {1006, Edit, "", 138, 81, 32, 12, kShown},
    {1007, PushButton, "...", 105, 49, 17, 12, kOff},
    {1008, PushButton, "...", 105, 65, 17, 12, kOff},
    {1009, PushButton, "...", 105, 81, 17, 12, kOff},
    {1010, PushButton, "...", 172, 49, 17, 12, kOff},
    {1011, PushButton, "...", 172, 65, 17, 12, kOff},
    {1012, PushButton, "...", 172, 81, 17, 12, kOff},
    {kNoId, EtchedLine, "", 130, 36, 1, 58},
    {1041, CheckBox, "Контроль вентиляции", 18, 100, 89, 10, kOff},
    {kNoId, EtchedLine, "", 113, 105, 83, 1},
    {1103, RadioButton, "канал 1,2,3", 18, 118, 55, 10, kOff},
    {1104, RadioButton, "канал 1,2,3,4", 80, 118, 62, 10, kOff},
    {1105, RadioButton, "канал 4", 149, 118, 42, 10, kOff},

    {kNoId, GroupBox, "Температура", 208, 7, 176, 132, kTitle},
    {kNoId, IconStatic, "", 226, 16, 20, 20, 0, 0, 130},
    {kNoId, Static, "Текущая", 272, 22, 31, 8},
    {kNoId, Static, "Максимальная", 323, 22, 50, 8},
    {1014, CheckBox, "Датчик 1:", 219, 42, 48, 10, kOff},
    {1015, CheckBox, "Датчик 2:", 219, 58, 48, 10, kOff},
    {1016, CheckBox, "Датчик 3:", 219, 74, 48, 10, kOff},
    {1017, CheckBox, "Датчик 4:", 219, 90, 48, 10, kOff},
    {1013, Edit, "", 271, 40, 32, 12, kShown},
    {1018, Edit, "", 272, 56, 32, 12, kShown},
    {1019, Edit, "", 271, 72, 32, 12, kShown},
    {1020, Edit, "", 271, 88, 32, 12, kShown},
    {1021, Edit, "", 333, 40, 32, 12, kShown},
    {1022, Edit, "", 333, 56, 32, 12, kShown},
    {1023, Edit, "", 333, 72, 32, 12, kShown},
    {1024, Edit, "", 333, 88, 32, 12, kShown},
    {kNoId, EtchedLine, "", 317, 32, 1, 70},
    {1083, PushButton, "Сбросить максимальную температуру", 218, 111, 158, 21, kOff},

    {kNoId, GroupBox, "Связь", 389, 7, 99, 132, kTitle},
    {kNoId, Static, "Адрес:", 404, 24, 24, 8},
    {1078, Edit, "", 435, 23, 35, 12, kShown},
    {kNoId, EtchedLine, "", 392, 41, 92, 1},
    {kNoId, Static, "Активность:", 399, 58, 44, 8},
    {1082, IconStatic, "", 455, 51, 20, 20},
    {kNoId, EtchedLine, "", 392, 80, 92, 1},
    {kNoId, Static, "Состояние:", 394, 85, 40, 8},
    {1081, Static, "Отключен", 437, 85, 49, 8},
    {kNoId, Static, "Скорость:", 394, 99, 36, 8},
    {1080, Static, "0", 430, 99, 56, 8, kCentred},
    {kNoId, EtchedLine, "", 392, 112, 92, 1},
    {kNoId, Static, "Длительность:", 394, 116, 52, 8},
    {1079, Static, "hh : mm : ss", 393, 126, 91, 8, kCentred},

    {kNoId, GroupBox, "График температуры", 7, 146, 250, 178, kTitle},
    {1106, Static, "", 13, 159, 238, 131, platform::BlackFrame | platform::Border | platform::Notify},
    {1108, Static, " канал 1:", 41, 297, 100, 10, platform::Sunken},
    {1109, Static, " канал 2:", 41, 310, 100, 10, platform::Sunken},
    {1110, Static, " канал 3:", 151, 297, 100, 10, platform::Sunken},
    {1111, Static, " канал 4:", 151, 310, 100, 10, platform::Sunken},

    {kNoId, GroupBox, "Состояние Аварий", 262, 146, 227, 178, kTitle},
    {kNoId, IconStatic, "", 276, 166, 20, 20, 0, 0, 131},
    {1064, Static, "РАСЦЕПЛ.", 313, 152, 11, kHeadingHeight, kTurned},
    {1065, Static, "ТРЕВОГА", 335, 152, 11, kHeadingHeight, kTurned},
    {1066, Static, "ВЕНТИЛЯЦ.", 357, 152, 11, kHeadingHeight, kTurned},
    {1069, Static, "ОТКАЗ", 379, 152, 11, kHeadingHeight, kTurned},
    {1067, Static, "ЗВУК", 417, 152, 11, kHeadingHeight, kTurned},
    {1068, Static, "ПРИЛОЖ.", 460, 152, 11, kHeadingHeight, kTurned},
    {kNoId, Static, "Датчик 1:", 272, 208, 35, 8},
    {kNoId, Static, "Датчик 2:", 272, 230, 35, 8},
    {kNoId, Static, "Датчик 3:", 272, 252, 35, 8},
    {kNoId, Static, "Датчик 4:", 272, 274, 35, 8},
    {1052, IconStatic, "", 312, 208, 20, 20},
    {1053, IconStatic, "", 312, 230, 20, 20},
    {1054, IconStatic, "", 312, 252, 20, 20},
    {1055, IconStatic, "", 312, 274, 20, 20},
    {1056, IconStatic, "", 333, 208, 20, 20},
    {1057, IconStatic, "", 333, 230, 20, 20},
    {1058, IconStatic, "", 333, 252, 20, 20},
    {1059, IconStatic, "", 333, 274, 20, 20},
    {1060, IconStatic, "", 355, 208, 20, 20},
    {1061, IconStatic, "", 355, 230, 20, 20},
    {1062, IconStatic, "", 355, 252, 20, 20},
    {1063, IconStatic, "", 355, 274, 20, 20},
    // The failure lamps of sensors 1 to 4 run 1070, 1072, 1073, 1071.
    {1070, IconStatic, "", 377, 208, 20, 20},
    {1072, IconStatic, "", 377, 230, 20, 20},
    {1073, IconStatic, "", 377, 252, 20, 20},
    {1071, IconStatic, "", 377, 274, 20, 20},
    {kNoId, EtchedLine, "", 399, 204, 1, 86},
    {kNoId, EtchedLine, "", 441, 204, 1, 86},
    {1040, PushLikeCheckBox, "", 409, 205, 22, 18, kOff},
    {1042, PushLikeCheckBox, "", 409, 227, 22, 18, kOff},
    {1043, PushLikeCheckBox, "", 409, 249, 22, 18, kOff},
    {1044, PushLikeCheckBox, "", 409, 271, 22, 18, kOff},
    {1048, PushLikeCheckBox, "", 452, 205, 22, 18, kOff},
    {1049, PushLikeCheckBox, "", 452, 227, 22, 18, kOff},
    {1050, PushLikeCheckBox, "", 452, 249, 22, 18, kOff},
    {1051, PushLikeCheckBox, "", 452, 271, 22, 18, kOff},
    {kNoId, EtchedLine, "", 264, 299, 223, 1},
    {kNoId, Static, "Задержка включения реле:", 300, 306, 96, 8},
    {1028, Edit, "", 399, 305, 32, 12, kShown},
    {1029, PushButton, "...", 433, 305, 17, 12, kOff},

    {kNoId, EtchedLine, "", 7, 329, 482, 1},
    {1084, Static, "hh : mm : ss, dd : MM : yy", 8, 340, 137, 14, platform::CenterText | platform::CenterVertical},
    {kNoId, EtchedLine, "", 149, 334, 1, 27},
    {kNoId, EtchedLine, "", 235, 334, 1, 27},
    {kNoId, EtchedLine, "", 321, 334, 1, 26},
    {kNoId, EtchedLine, "", 407, 334, 1, 27},
    {1026, DefPushButton, "Подключиться", 154, 336, 77, 22},
    {1025, PushButton, "Настройки", 240, 336, 77, 22},
    {1027, PushButton, "О программе...", 326, 336, 77, 22},
    {1000, PushButton, "Закрыть", 411, 336, 77, 22},
};

// statedStyles masks each comparison. Suppose a template control in dialog 149 carried Border:
// that bit is not in CenterText | ReadOnly | Disabled, so it is ignored. The same bit in dialog
// 148 would fail, because that dialog compares all bits.
const DialogCase kDialogs[] = {
    {"Main102", &MainDialogTemplate, 102, "Цифровое Температурное Реле Kelvo", 496, 364,
     kShown | platform::Disabled | platform::CenterVertical | platform::EndEllipsis | platform::Sunken
         | platform::BlackFrame | platform::Notify | platform::CenterTitle | platform::RightText,
     kMainControls},
    {"Settings149", &SettingsDialogTemplate, 149, "Настройки", 384, 214,
     platform::CenterText | platform::ReadOnly | platform::Disabled, kSettingsControls},
    {"Input148", &InputDialogTemplate, 148, "", 104, 49, kAllStyles, kInputControls},
    {"About100", &AboutDialogTemplate, 100, "О программе Kelvo", 319, 97,
     platform::CenterText | platform::RightText | platform::ReadOnly | platform::Disabled, kAboutControls},
};

// Turns the template's text into a std::string, so EXPECT_EQ compares it with the row's const
// char* by content and prints both readably.
std::string Text(std::string_view text)
{
    return std::string(text);
}

// Half-open spans [top, top + height) and [otherTop, otherTop + otherHeight) share at least one
// unit. Example: 50, 8 against 49, 12 gives 50 < 61 and 49 < 58, so true. Spans that only touch,
// such as 0, 8 against 8, 4, give 8 < 8, which is false.
bool Overlaps(int top, int height, int otherTop, int otherHeight)
{
    return top < otherTop + otherHeight && otherTop < top + height;
}

// The first control carrying the id, or nullptr if none does. Candidates uses it to find the
// control that a label names.
const ControlTemplate* WithId(const DialogTemplate& dialog, int id)
{
    for (const ControlTemplate& control : dialog.controls) {
        if (control.id == id)
            return &control;
    }
    return nullptr;
}

// The template's control that the row of the drawing describes: by id, or for a control without
// id by its kind, its text and what the drawing places it next to.
std::vector<const ControlTemplate*> Candidates(const DialogTemplate& dialog, const Expected& row)
{
    // Every template control that fits the row is collected, not just the first. A duplicated id,
    // or two texts that could both be one row, then yields two candidates and fails the
    // single-candidate assertion.
    std::vector<const ControlTemplate*> found;
    for (const ControlTemplate& control : dialog.controls) {
        // A row with an id only matches that id. A kNoId row only matches controls without id, so
        // an id control can never be taken for a text.
        if (control.id != row.id)
            continue;
        if (row.id == kNoId) {
            if (control.kind != row.kind || control.text != row.text)
                continue;
            // Example: the text labelling 1090 must end at or left of the combo box's x of 90, and
            // its vertical span must overlap the box's 51 to 125. The two texts named for alarms
            // in dialog 149 are told apart this way, by labels 1096 and 1100.
            if (row.labels != 0) {
                const ControlTemplate* labelled = WithId(dialog, row.labels);
                // A right edge exactly at the field's x still passes; only a text reaching past it
                // is rejected.
                if (labelled == nullptr || control.x + control.width > labelled->x
                    || !Overlaps(control.y, control.height, labelled->y, labelled->height))
                    continue;
            } else if (control.x != row.x || control.y != row.y) {
                continue;
            }
        }
        found.push_back(&control);
    }
    return found;
}

// Skips a number the drawing leaves open; what names the number in the failure message.
void ExpectNumber(const char* what, int stated, int actual)
{
    if (stated != kOpen) {
        EXPECT_EQ(actual, stated) << what;
    }
}

class DialogTemplateTest : public ::testing::TestWithParam<DialogCase> {};

// Checks the header, then claims one template control per row and compares its fields.
TEST_P(DialogTemplateTest, MatchesTheDrawing)
{
    const DialogCase& expected = GetParam();
    const DialogTemplate& dialog = expected.dialog();
    EXPECT_EQ(dialog.id, expected.id);
    EXPECT_EQ(Text(dialog.caption), expected.caption);
    EXPECT_EQ(dialog.width, expected.width);
    EXPECT_EQ(dialog.height, expected.height);
    // Every dialog is held to the same font face and size, whatever its case says.
    EXPECT_EQ(Text(dialog.fontFace), "MS Shell Dlg");
    EXPECT_EQ(dialog.fontPoints, 8);
    // Nothing beyond the drawing: as many controls as it has rows.
    EXPECT_EQ(dialog.controls.size(), expected.controls.size());

    // Controls already claimed by earlier rows. With the size check above, this means every
    // template control is matched exactly once.
    std::vector<const ControlTemplate*> used;
    for (const Expected& row : expected.controls) {
        SCOPED_TRACE(::testing::Message() << "id " << row.id << " \"" << row.text << "\"");
        const std::vector<const ControlTemplate*> found = Candidates(dialog, row);
        // A fatal assertion here ends the whole test, so the rows after an unmatched or ambiguous
        // row go unchecked in that run.
        ASSERT_EQ(found.size(), 1U) << "controls of the template that this row could be";
        const ControlTemplate& control = *found.front();
        EXPECT_EQ(std::count(used.begin(), used.end(), &control), 0) << "two rows found the same control";
        used.push_back(&control);

        EXPECT_EQ(control.kind, row.kind);
        EXPECT_EQ(Text(control.text), row.text);
        ExpectNumber("x", row.x, control.x);
        ExpectNumber("y", row.y, control.y);
        ExpectNumber("width", row.width, control.width);
        ExpectNumber("height", row.height, control.height);
        // Both sides are masked by the same stated bits, so only those bits take part. A row with
        // StyleNone expects all of them clear.
        EXPECT_EQ(control.style & expected.statedStyles, row.style & expected.statedStyles) << "style bits";
        EXPECT_EQ(control.picture, row.picture);
    }
}

// The test name comes from the case's name; these names hold only letters and digits, as gtest
// requires.
INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTemplateTest, ::testing::ValuesIn(kDialogs),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The texts of the path rows stand left of their fields and end at x 206 or 207.
TEST(SettingsTemplateTest, PathRowTextsEndWhereTheDrawingEndsThem)
{
    // Takes the unlabelled statics at x 152 or more: the texts of the sound and application boxes,
    // which start at 152. The label column at x 15 and 16 is left out, and group boxes are
    // excluded by their kind.
    const DialogTemplate& dialog = SettingsDialogTemplate();
    int rowTexts = 0;
    for (const ControlTemplate& control : dialog.controls) {
        if (control.kind != Static || control.id != kNoId || control.x < 152)
            continue;
        ++rowTexts;
        const int end = control.x + control.width;
        EXPECT_TRUE(end == 206 || end == 207) << Text(control.text) << " ends at " << end;
    }
    // Four texts in each of the two boxes. A count other than 8 means a text was added, dropped or
    // moved across x 152.
    EXPECT_EQ(rowTexts, 8);
}

} // namespace
} // namespace kelvo::test
