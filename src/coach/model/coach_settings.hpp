#pragma once
// coach.conf in the installation folder: the coach's own settings, never keyquill's six bytes.
//
//   layout NAME        the keyboard the views draw and the texts prefer (qwerty unless set)
//   target_wpm N       the course's target speed, a whole number from 10 to 200 (35 unless set)
//
// One setting a line, its name, one blank and its value; lines of any other form, unknown names
// and values out of range are passed over, so a damaged file only means the defaults. When the
// coach writes the file it keeps those lines as they are, in their order (a newer version's
// settings among them), and changes only the lines of a setting whose value changes, or that a
// command was asked to set while no line of the file states it. It is read
// with a bound and without following a final link, never written larger than that bound, and
// written whole through the replace helper.
#include <string>

namespace keyquill::coach {

struct keyboard_layout;

constexpr int default_target_wpm = 35;
constexpr int lowest_target_wpm = 10;
constexpr int highest_target_wpm = 200;

struct coach_settings {
    std::string layout = "qwerty";
    int target_wpm = default_target_wpm;
    // Whether a line of the file gives the value, or it is the default.
    bool layout_stated = false;
    bool target_stated = false;
};

// The setting a command was asked to set: the file is to state it afterwards, even where the
// value it reads already equals it by default (a line it cannot read, say one ending in "\r\n",
// then gives way).
enum class asked_setting { none, layout, target_wpm };

std::string coach_settings_path(const std::string& dir);

// The settings of the installation folder dir; the defaults where the file says nothing usable.
coach_settings read_coach_settings(const std::string& dir);

// Writes them into the file, keeping its other lines; throws coach_error (status 1) when the file
// cannot be written.
void write_coach_settings(const std::string& dir, const coach_settings& settings,
                          asked_setting asked = asked_setting::none);

// The layout a command is to use: its --layout when given (refused with status 2 when unknown),
// else the remembered one.
const keyboard_layout& chosen_layout(const std::string& option, const coach_settings& settings);

// A --layout or layout argument: the layout, or a coach_error (status 2) naming the choices.
const keyboard_layout& layout_named(const std::string& name);

}  // namespace keyquill::coach
