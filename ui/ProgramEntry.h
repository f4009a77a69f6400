#pragma once

#include "HelpViewer.h"
#include "PortBackend.h"
#include "Tester.h"

#include <QString>

// The program: initialises Qt, creates the window on the given port backend, runs the event loop
// until the window has closed and returns the exit code. The programs differ only in the backend
// (and the caption suffix that tells a simulated module from the real one) and where they keep
// their settings. A program that cannot find its own folder says so and ends.
int RunProgram(int& argc, char** argv, platform::PortBackend& backend,
               platform::HelpViewer& helpViewer, const QString& captionSuffix = {},
               TSettingsPlace settingsPlace = TSettingsPlace::BesideExecutable);
