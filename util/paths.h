// The folders the library works in, and creating and deleting folders.
//
// Paths are wide text in the platform's form; qvplatform::kPathSeparator ('\'
// on Windows, '/' elsewhere) is the only separator these functions look for.
// Folders they return end with that separator, so that a caller appends a
// name directly. The functions keep no state and may run on any thread.
#ifndef QVNT_UTIL_PATHS_H_
#define QVNT_UTIL_PATHS_H_

#include <string>

#include "platform/module.h"

namespace qvutil {

// The host executable's folder with its final separator (C:\Apps\Host\ for
// C:\Apps\Host\host.exe); empty when the path cannot be found or holds no
// separator.
std::wstring GetProcessFolder();

// The file name of a loaded module, extension kept, without its folder; null
// stands for the host executable. The whole path when it holds no separator,
// empty when it cannot be found.
std::wstring GetModuleFileTitle(qvplatform::ModuleHandle module);

// The user's application-data folder followed by the product folder: "\QV\"
// on Windows, "/QV/" elsewhere. When the user's folder cannot be found, the
// product folder alone (below the root). The folder is not created here.
std::wstring GetAppDataFolder();

// Creates the folder and every missing parent. True when the folder exists
// afterwards (or the last creation reports "already exists", as it does for
// a file of that name too); false otherwise, with the platform's reason in
// qvplatform::LastError(). An empty or null path gives false.
bool CreateFolder(const wchar_t* path);

// Deletes a folder with everything in it, for good and without any prompt.
// False when the path is empty or missing, or anything could not be removed.
bool DeleteFolder(const wchar_t* path);

}  // namespace qvutil

#endif  // QVNT_UTIL_PATHS_H_
