#pragma once

// The system error codes that the shared file tests expect; each system's test file defines them.

namespace platform {

extern const int kNotFound;      ///< a missing file
extern const int kFolderAsFile;  ///< a folder opened for its content
extern const int kFileOnTheWay;  ///< a file where a folder of the path should be
extern const int kNotEmpty;      ///< removing a folder that holds something
extern const int kNotAFolder;    ///< a file opened as a folder
extern const int kLockHeld;      ///< a lock that another open file holds

}  // namespace platform
