// The game paths the shared formats name: a member of a packet archive, a
// file of a version file's packet, a line of a hash list. The one rule for
// which of them a player's updater opens or writes and which the publisher
// lets into a release.
#pragma once
#include <string>

namespace formats {

// True for a relative path that stays inside the game directory: not empty,
// not absolute, no drive prefix and no ".." component, whichever of "/" and
// "\" separates the parts.
bool isGamePathInside(const std::string& path);

// True for a game path that names the same file on every system the game runs
// on: inside the game directory (isGamePathInside), and no component that is
// empty, ends in a dot or a blank, holds a ':' or a control character, or is
// a Windows device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, COM and LPT
// with a superscript 1, 2 or 3, CONIN$, CONOUT$; any case, any extension,
// blanks before the dot). Every path that comes from a packet, a
// version file or a hash list is checked with this before it is opened.
bool isSafeGamePath(const std::string& path);

}  // namespace formats
