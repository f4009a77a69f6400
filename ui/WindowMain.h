#pragma once

// The main of the window programs (korvan12, korvan12-sim and the window's benchmark): all of it
// but the port backend and the place of the settings, which each program's own main chooses.

#include "HelpViewer.h"
#include "PortBackend.h"
#include "Tester.h"

#include <QString>

// What Qt is given of the command line: the program's name alone. The programs take no options,
// and none of Qt's own ("-reverse", "-style", "-qwindowtitle", "-platform" ...) may change the
// window either; the platform plugin can still be chosen through QT_QPA_PLATFORM. Qt keeps
// references to the count and the array for the application's life, so this outlives it.
struct TToolkitArguments {
    TToolkitArguments(int argc, char** argv);

    TToolkitArguments(const TToolkitArguments&) = delete;
    TToolkitArguments& operator=(const TToolkitArguments&) = delete;

    int Count = 1;
    char* Values[2] = {nullptr, nullptr};

private:
    char Fallback[9] = "korvan12"; // when the program was started without even a name
};

// The program: initialises Qt, creates the window on the given port backend, runs the event loop
// until the window has closed and returns the exit code. The programs differ only in the backend
// (and the caption suffix that tells a simulated module from the real one) and where they keep
// their settings. A program that cannot find its own folder says so and ends.
int RunProgram(int& argc, char** argv, platform::PortBackend& backend,
               platform::HelpViewer& helpViewer, const QString& captionSuffix = {},
               TSettingsPlace settingsPlace = TSettingsPlace::BesideExecutable);
