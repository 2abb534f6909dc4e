#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A file operation that failed; the text names the file and carries the system's reason.
class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How far a replaced file must be safe: Durable survives a power cut (the bytes and the new name
// reach the disk before the call returns); ReplaceOnly only keeps readers from ever seeing a half
// file, for files rewritten every few seconds whose loss in a power cut costs nothing (a status
// file), so they do not wait on the disk twice a tick.
enum class TWriteSafety { Durable, ReplaceOnly };

// Replaces (or creates) the file at `path` with `bytes` so that a crash or a full disk at any moment
// leaves either the old file or the new one, never a mix: the bytes go to a temporary file in the
// same folder, reach the disk, and only then take the file's name. `mode` is the new file's
// permission bits where the platform has them (0600: readable by its owner only). Throws EFileError.
void WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                         TWriteSafety safety = TWriteSafety::Durable);

// Creates the file at `path` with `bytes`, only when no file (or link) has that name yet: returns
// false, writing nothing, when the name is taken. Throws EFileError for any other failure (a file
// left half written is removed).
bool WriteNewFile(const std::string& path, std::string_view bytes, unsigned mode = 0644);

// The whole content of a file. Returns false when it does not exist; throws EFileError when it
// exists but cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace platform
