/*
 * Turns decoded keys into actions for the play session through three modes. In Commands each key
 * maps to one action, and m or s switches to Which. In Which a digit picks from the version's
 * instrument list, while a letter, space or Tab begins a name. Name gathers characters until Enter
 * resolves them the way --mute and --solo do. mode_, solo_ and name_ persist between presses,
 * while message_ is cleared at every press and filled by failures and by Tab's list of matches.
 */
#include "tools/songtool/play/play_controls.h"

#include <algorithm>
#include <cctype>

#include "tools/songtool/commands.h"

namespace {

constexpr size_t kListedNamesWidth = 60;  // the names a Tab could mean, on the status line

bool startsWithIgnoringCase(const std::string& name, const std::string& prefix) {
    if (name.size() < prefix.size()) return false;
    // Characters are compared lowercased; an empty prefix matches every name.
    return std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace

const char* playKeysHelp() {
    return "space pause  <- -> bar  PgUp PgDn section  Home start  l loop  m/s + digit or name (Tab) mute/solo  q quit";
}

PlayControls::Action PlayControls::press(const KeyPress& key, const SongVersion& version) {
    message_.clear();
    switch (mode_) {
        case Mode::Commands: return command(key);
        case Mode::Which: return which(key, version);
        case Mode::Name: return name(key, version);
    }
    return {};
}

PlayControls::Action PlayControls::command(const KeyPress& key) {
    using Kind = Action::Kind;
    switch (key.key) {
        // In command mode Escape quits, as q does.
        case PlayKey::Quit: case PlayKey::Escape: return {Kind::Quit};
        case PlayKey::Pause: return {Kind::Pause};
        case PlayKey::BarBack: return {Kind::BarBack};
        case PlayKey::BarForward: return {Kind::BarForward};
        case PlayKey::SectionBack: return {Kind::SectionBack};
        case PlayKey::SectionForward: return {Kind::SectionForward};
        case PlayKey::Home: return {Kind::Home};
        case PlayKey::Loop: return {Kind::Loop};
        case PlayKey::Mute: case PlayKey::Solo:
            mode_ = Mode::Which;
            solo_ = key.key == PlayKey::Solo;
            return {};
        default: return {};
    }
}

PlayControls::Action PlayControls::which(const KeyPress& key, const SongVersion& version) {
    // Which lasts for one key: back to Commands unless that key begins a name.
    mode_ = Mode::Commands;
    if (key.key == PlayKey::Digit) {
        const std::vector<int>& listed = version.instruments;
        if (key.digit < static_cast<int>(listed.size())) {
            return {solo_ ? Action::Kind::Solo : Action::Kind::Mute, listed[static_cast<size_t>(key.digit)]};
        }
        // Five with three instruments listed says "the digits 0-2 name the instruments listed
        // above".
        message_ = std::string(verb()) + " " + std::to_string(key.digit) + ": no instrument " + std::to_string(key.digit) +
                   (listed.empty() ? " (the song has none to list)"
                                   : " (the digits 0-" + std::to_string(listed.size() - 1) + " name the instruments listed above)");
        return {};
    }
    // A name: typed from its first character, or from nothing with a space or a Tab.
    if (key.key == PlayKey::Text || key.key == PlayKey::Pause || key.key == PlayKey::Tab || key.key == PlayKey::Quit ||
        key.key == PlayKey::Loop || key.key == PlayKey::Mute || key.key == PlayKey::Solo) {
        mode_ = Mode::Name;
        name_.clear();
        if (key.key == PlayKey::Tab) complete(version);
        else if (key.key != PlayKey::Pause) name_ += key.text;
        return {};
    }
    // Any other key, such as an arrow, drops the mute or solo and acts as a command; Escape and
    // Enter only drop it.
    return key.key == PlayKey::Escape || key.key == PlayKey::Enter ? Action{} : command(key);
}

PlayControls::Action PlayControls::name(const KeyPress& key, const SongVersion& version) {
    switch (key.key) {
        case PlayKey::Escape:
            mode_ = Mode::Commands;
            return {};
        case PlayKey::Enter:
            mode_ = Mode::Commands;
            return named(version);
        case PlayKey::Tab:
            complete(version);
            return {};
        case PlayKey::Backspace:
            if (!name_.empty()) name_.pop_back();
            return {};
        default:
            // Keys without a character, such as arrows, carry text 0 and add nothing.
            if (key.text != 0) name_ += key.text;
            return {};
    }
}

PlayControls::Action PlayControls::named(const SongVersion& version) {
    if (name_.empty()) return {};
    std::string error;
    // Only the first slot found is taken.
    const auto slots = resolveMachines({name_}, version.loaded, error);
    const std::string said = std::string(verb()) + " " + name_ + ": ";
    if (!slots || slots->empty()) {
        message_ = said + error;
        return {};
    }
    // Slot 0 is the Master, which has no sends to silence.
    if (slots->front() == 0) {
        message_ = said + (solo_ ? "the Master is always heard" : "the Master has no sends to mute");
        return {};
    }
    return {solo_ ? Action::Kind::Solo : Action::Kind::Mute, slots->front()};
}

void PlayControls::complete(const SongVersion& version) {
    std::vector<std::string> matches;
    const auto& names = version.loaded.machineNames;
    // Starting at slot 1 keeps the Master out of completions.
    for (size_t slot = 1; slot < names.size(); ++slot) {
        if (startsWithIgnoringCase(names[slot], name_)) matches.push_back(names[slot]);
    }
    if (matches.empty()) {
        message_ = "no machine's name starts with \"" + name_ + "\"";
        return;
    }
    // As far as all of them agree; the whole name when only one is left.
    std::string common = matches.front();
    for (const std::string& match : matches) {
        size_t same = 0;
        while (same < common.size() && same < match.size() && common[same] == match[same]) ++same;
        common.resize(same);
    }
    // The typed name is never shortened, so a clash of case leaves it as typed; an equal length
    // takes the machine's own case.
    if (common.size() >= name_.size()) name_ = common;
    if (matches.size() == 1) return;
    // Matches are listed up to 60 characters of message, then " ...".
    for (const std::string& match : matches) {
        if (message_.size() + match.size() > kListedNamesWidth) {
            message_ += " ...";
            break;
        }
        message_ += (message_.empty() ? "" : "  ") + match;
    }
}

std::string PlayControls::prompt() const {
    if (mode_ == Mode::Name) return std::string(verb()) + ": " + name_ + "_";
    if (mode_ == Mode::Which) return std::string(verb()) + ": a digit, or a name";
    return "";
}
