#pragma once

#include <QString>
#include <string>

// The texts the window and the programs show, and the rules that make them.

// The caption suffix of the program on the simulated port: short enough that the whole caption
// fits the title bar at the stored width.
inline constexpr const char* SimulatedCaptionSuffix = " (simulated)";

// The error box's button that leaves without storing the settings.
inline constexpr const char* CloseWithoutSavingText = "Close without saving";

// The tester's texts are byte strings, one byte a character (Latin-1 where a byte is not ASCII);
// a character the operator types that has no such byte arrives as '?'.
QString FromBytes(const std::string& text);
std::string ToBytes(const QString& text);

// The title the platform shows for the program (the error box's caption, the task-bar entry): the
// executable's file name without folder and extension, its first character as it is and the rest
// in lower case.
QString ApplicationTitle(const std::string& executablePath);

// A failure's message as the error box shows it: with a full stop added when the last character
// sorts after "." (byte order), so "...korvan12.ini" gets one and "...!" does not.
std::string WithFullStop(std::string message);

// The macro that jumps to a topic of the open help file, cut to the 255 characters the viewer
// takes.
std::string JumpIdMacro(const std::string& topic);
