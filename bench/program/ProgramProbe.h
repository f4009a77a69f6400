#pragma once

#include <QString>
#include <optional>
#include <vector>

class QLabel;
class QTimer;
class QWidget;

// What the whole-program figures need from a running program: when the first poll was on the
// screen, and what 30 s of idle polling cost. The window program and the baseline program use the
// same probe, so both are measured the same way. The probe only listens (a second connection to
// the timer, an event filter that lets every event through) and changes nothing the program does.
namespace probe {

struct Options {
    enum class Mode { FirstPoll, Idle };
    Mode Measure = Mode::FirstPoll;
    double IdleSeconds = 0.0;
    // CLOCK_MONOTONIC in nanoseconds, read by the driver just before it started the process.
    // Without it the kernel's start time of the process is used, which has only 10 ms steps.
    std::optional<long long> LaunchedAtNs;
};

// Reads --first-poll | --idle SECONDS [--launched-at NS]; other arguments are left to Qt and the
// program. Prints the usage and returns nothing when the arguments make no measurement.
std::optional<Options> ParseOptions(int argc, char** argv);

// Call first thing in main(): separates the loader's and static initialisers' share of the
// start-up from the program's own.
void MarkMain();

// Starts measuring a window that has been shown. The first poll counts as shown when a tick of
// the timer has left every label with a text other than its object name (the placeholder the
// label was created with) and the label to watch has then been painted. The probe's connection to
// the timer comes after the program's own, so the program's handler has run when it looks.
// In either mode the window is closed at the end, so the program ends the way it always does.
void Watch(const Options& options, QWidget* window, QTimer* timer, std::vector<QLabel*> labels,
           QLabel* painted);

// For a program that makes its window itself (RunProgram): waits for the first Show of the
// top-level widget with this object name, then finds the timer and labels by their object names
// and calls Watch. Call before the QApplication exists, or while it runs.
void WatchForWindow(const Options& options, const QString& windowName, const QString& timerName,
                    const std::vector<QString>& labelNames, const QString& paintedName);

} // namespace probe
