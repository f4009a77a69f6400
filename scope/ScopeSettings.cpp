#include "ScopeSettings.h"

#include "ExecutablePath.h"
#include "IniFile.h"
#include "UserFolders.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace {

constexpr const char* Section = "Scope";

std::optional<double> Number(const std::string& text) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The shortest text that reads back as the same number.
std::string NumberText(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return {text, end};
}

template <class T> T Within(std::optional<double> value, double low, double high, T fallback) {
    if (!value || *value < low || *value > high)
        return fallback;
    return static_cast<T>(*value);
}

} // namespace

const std::vector<double>& ScopeSpans() {
    static const std::vector<double> spans = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,    5,   10,
                                              20,   30,   60,   120, 300, 600, 1200, 1800, 3600};
    return spans;
}

const std::vector<double>& ScopeIntervals() {
    static const std::vector<double> intervals = {0,     0.0001, 0.0002, 0.0005, 0.001, 0.002,
                                                  0.005, 0.01,   0.02,   0.05,   0.1,   0.2,
                                                  0.5,   1,      2,      5,      10};
    return intervals;
}

std::string DurationText(double seconds) {
    if (seconds <= 0.0)
        return "fastest";
    const auto whole = [](double value) { return NumberText(std::round(value * 1000) / 1000); };
    if (seconds >= 3600)
        return whole(seconds / 3600) + " h";
    if (seconds >= 60)
        return whole(seconds / 60) + " min";
    if (seconds >= 1)
        return whole(seconds) + " s";
    if (seconds >= 0.001)
        return whole(seconds * 1000) + " ms";
    return whole(seconds * 1e6) + " \xC2\xB5s";
}

std::string ScopeSettingsPath() {
    const std::string config = platform::UserConfigFolder();
    if (config.empty())
        return {};
    return config + "/korvan12-scope/korvan12-scope.ini";
}

TScopeSettings ReadScopeSettings(const std::string& path) {
    TScopeSettings settings;
    if (path.empty())
        return settings;
    const platform::IniFile ini(path);
    const auto read = [&](const char* key) { return Number(ini.ReadString(Section, key, "")); };
    settings.Span = Within(read("Span"), ScopeSpans().front(), ScopeSpans().back(), settings.Span);
    settings.Interval = Within(read("Interval"), 0.0, 10.0, settings.Interval);
    settings.Input = Within(read("Input"), 0, 1, settings.Input);
    settings.Range = Within(read("Range"), 0, 3, settings.Range);
    settings.OutputRange = Within(read("OutputRange"), 0, 3, settings.OutputRange);
    settings.HistoryBound =
        Within<std::size_t>(read("History"), 1000, 100000000, settings.HistoryBound);
    settings.Trigger.Level = Within(read("TriggerLevel"), -10.0, 10.0, settings.Trigger.Level);
    settings.Trigger.Edge = ini.ReadString(Section, "TriggerEdge", "rising") == "falling"
                                ? TEdge::Falling
                                : TEdge::Rising;
    settings.PreTrigger = Within(read("PreTrigger"), 0.0, 1.0, settings.PreTrigger);
    settings.Geometry = ini.ReadString(Section, "Geometry", "");
    settings.PanelWidth = Within(read("PanelWidth"), 1, 10000, 0);
    settings.ReadingsHeight = Within(read("ReadingsHeight"), 1, 10000, 0);
    settings.LayoutKey = ini.ReadString(Section, "LayoutKey", "");
    return settings;
}

std::string WriteScopeSettings(const std::string& path, const TScopeSettings& settings) {
    if (path.empty())
        return "no home folder to keep the settings in";
    platform::MakePrivateFolders(platform::FolderOf(path));
    try {
        platform::IniFile(path).WriteStrings(
            Section,
            {{"Span", NumberText(settings.Span)},
             {"Interval", NumberText(settings.Interval)},
             {"Input", NumberText(settings.Input)},
             {"Range", NumberText(settings.Range)},
             {"OutputRange", NumberText(settings.OutputRange)},
             {"History", std::to_string(settings.HistoryBound)},
             {"TriggerLevel", NumberText(settings.Trigger.Level)},
             {"TriggerEdge", settings.Trigger.Edge == TEdge::Falling ? "falling" : "rising"},
             {"PreTrigger", NumberText(settings.PreTrigger)},
             {"Geometry", settings.Geometry},
             {"PanelWidth", std::to_string(settings.PanelWidth)},
             {"ReadingsHeight", std::to_string(settings.ReadingsHeight)},
             {"LayoutKey", settings.LayoutKey}});
    } catch (const platform::IniWriteError& error) {
        return std::string(error.what()) + ": " + error.Reason();
    }
    return {};
}
