// Files and folders only the author may open: the database with its WAL and
// shared-memory files, the backups, the port record.
//
// Linux (owner_only.cpp): mode 0600 for files, 0700 for a folder this
// program makes. SQLite creates a database's WAL and shared-memory files
// with the mode of the database file itself, so a database created (or
// tightened) here before SQLite opens it keeps its companions owner-only
// too. A folder that exists keeps the mode its owner gave it.
//
// Windows (owner_only_win.cpp): mode bits mean nothing there; what keeps
// these files to their owner is the access list of the user's profile
// folder (%APPDATA% inherits it), which only the user, SYSTEM and the
// administrators may open. The functions only create what is missing.
#pragma once

#include <filesystem>

namespace qn {

// Creates `file` empty and owner-only when it is missing; an existing one
// loses any group and other access. Best effort: a failure leaves the file
// as it was for the caller's own open to report. A symbolic link is not
// followed.
void ensureOwnerOnlyFile(const std::filesystem::path& file);

// An existing file loses any group and other access; a missing one is fine.
void restrictToOwner(const std::filesystem::path& file);

// Creates `dir` (and missing parents) when it is missing, the folder itself
// owner-only; false when it could not be made.
bool ensureOwnerOnlyDir(const std::filesystem::path& dir);

// Makes a folder this program just put in place owner-only.
void restrictDirToOwner(const std::filesystem::path& dir);

}  // namespace qn
