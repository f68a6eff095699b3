// The dialog templates held against the dialogs as they were drawn: every control's id, kind,
// text, rectangle and style written out here by hand, number by number, so that a slip in a
// template (or in its id header, which the template and the windows share) shows up here.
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

struct Expected {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    unsigned style = platform::StyleNone;
    // A text without id that stands to the left of the control with this id, on its line.
    int labels = 0;
};

struct DialogCase {
    const char* name;
    const DialogTemplate& (*dialog)();
    int id;
    const char* caption;
    int width, height;
    // The style bits the drawing speaks of; the others are the template's own business.
    unsigned statedStyles;
    std::vector<Expected> controls;

    friend void PrintTo(const DialogCase& c, std::ostream* out) { *out << c.name; }
};

using enum ControlKind;
constexpr unsigned kAllStyles = ~0u;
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
    {kNoId, Picture, "", 7, 7, 97, 58},
    {1114, Static, "Цифровое Температурное Реле\nKelvo", 113, 4, 201, 28, kCentred},
    {kNoId, Static, "Программа управления и контроля состояния Kelvo", 114, 34, 198, 11, kCentred},
    {kNoId, Static, "Kelvo Версия 2.0", 118, 53, 188, 8, kCentred},
    {kNoId, EtchedLine, "", 7, 69, 305, 1},
    {1007, PushButton, "Справка", 133, 75, 65, 16},
    {1, DefPushButton, "OK", 236, 75, 65, 16},
};

const DialogCase kDialogs[] = {
    {"Settings149", &SettingsDialogTemplate, 149, "Настройки", 384, 196,
     platform::CenterText | platform::ReadOnly | platform::Disabled, kSettingsControls},
    {"Input148", &InputDialogTemplate, 148, "", 104, 49, kAllStyles, kInputControls},
    {"About100", &AboutDialogTemplate, 100, "О программе Kelvo", 319, 97,
     platform::CenterText | platform::RightText | platform::ReadOnly | platform::Disabled, kAboutControls},
};

std::string Text(std::string_view text)
{
    return std::string(text);
}

bool Overlaps(int top, int height, int otherTop, int otherHeight)
{
    return top < otherTop + otherHeight && otherTop < top + height;
}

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
    std::vector<const ControlTemplate*> found;
    for (const ControlTemplate& control : dialog.controls) {
        if (control.id != row.id)
            continue;
        if (row.id == kNoId) {
            if (control.kind != row.kind || control.text != row.text)
                continue;
            if (row.labels != 0) {
                const ControlTemplate* labelled = WithId(dialog, row.labels);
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

void ExpectNumber(const char* what, int stated, int actual)
{
    if (stated != kOpen) {
        EXPECT_EQ(actual, stated) << what;
    }
}

class DialogTemplateTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogTemplateTest, MatchesTheDrawing)
{
    const DialogCase& expected = GetParam();
    const DialogTemplate& dialog = expected.dialog();
    EXPECT_EQ(dialog.id, expected.id);
    EXPECT_EQ(Text(dialog.caption), expected.caption);
    EXPECT_EQ(dialog.width, expected.width);
    EXPECT_EQ(dialog.height, expected.height);
    EXPECT_EQ(Text(dialog.fontFace), "MS Shell Dlg");
    EXPECT_EQ(dialog.fontPoints, 8);
    // Nothing beyond the drawing: as many controls as it has rows.
    EXPECT_EQ(dialog.controls.size(), expected.controls.size());

    std::vector<const ControlTemplate*> used;
    for (const Expected& row : expected.controls) {
        SCOPED_TRACE(::testing::Message() << "id " << row.id << " \"" << row.text << "\"");
        const std::vector<const ControlTemplate*> found = Candidates(dialog, row);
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
        EXPECT_EQ(control.style & expected.statedStyles, row.style & expected.statedStyles) << "style bits";
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogTemplateTest, ::testing::ValuesIn(kDialogs),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The texts of the path rows stand left of their fields and end at x 206 or 207.
TEST(SettingsTemplateTest, PathRowTextsEndWhereTheDrawingEndsThem)
{
    const DialogTemplate& dialog = SettingsDialogTemplate();
    int rowTexts = 0;
    for (const ControlTemplate& control : dialog.controls) {
        if (control.kind != Static || control.id != kNoId || control.x < 152)
            continue;
        ++rowTexts;
        const int end = control.x + control.width;
        EXPECT_TRUE(end == 206 || end == 207) << Text(control.text) << " ends at " << end;
    }
    EXPECT_EQ(rowTexts, 8);
}

} // namespace
} // namespace kelvo::test
