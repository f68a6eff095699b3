// Dialog templates as data: every control of a dialog with its id, kind, text, rectangle in
// dialog units and style, as the dialog editor would have stored them. A builder turns a
// template into Qt widgets at those rectangles and finds each control by its id.
#pragma once

#include <span>
#include <string_view>

namespace kelvo::platform {

// Identifier of controls the program never addresses.
inline constexpr int kNoId = -1;

enum class ControlKind {
    GroupBox,         // titled frame around a group of controls
    Static,           // plain text
    IconStatic,       // a static that shows a picture (picture id, or none until set)
    EtchedLine,       // one-unit etched separator: horizontal when wider than high
    Edit,             // edit box (the main window's are read-only)
    PushButton,
    DefPushButton,    // the default push button of the dialog
    CheckBox,
    PushLikeCheckBox, // a check box drawn as a button (the alarm toggles)
    RadioButton,
    Picture,          // a bitmap picture (picture id)
    ComboBox,         // drop-down list
};

// Style bits of a control; several may be combined.
enum ControlStyle : unsigned {
    StyleNone = 0,
    Disabled = 1u << 0,
    ReadOnly = 1u << 1,
    CenterText = 1u << 2,    // text centred horizontally
    CenterVertical = 1u << 3,
    Sunken = 1u << 4,
    BlackFrame = 1u << 5,
    Border = 1u << 6,
    Notify = 1u << 7,        // the static reports pointer events
    EndEllipsis = 1u << 8,
    AutoHScroll = 1u << 9,
    CenterTitle = 1u << 10,  // group box title centred
    Group = 1u << 11,        // first control of a group (radio buttons)
    TabStop = 1u << 12,
    RightText = 1u << 13,    // text against the right edge
};

struct ControlTemplate {
    int id;
    ControlKind kind;
    std::string_view text; // UTF-8; "\n" is a line break
    int x, y, width, height; // dialog units
    unsigned style = StyleNone;
    int picture = 0; // picture resource of IconStatic and Picture controls
};

struct DialogTemplate {
    int id;
    std::string_view caption;
    int width, height; // dialog units
    std::string_view fontFace;
    int fontPoints;
    std::span<const ControlTemplate> controls;
};

} // namespace kelvo::platform
