/*
 * Appends one line per call to a file named after the local date. The file is opened and closed
 * each time, so no handle stays open between calls.
 */
#include "network_sat/daily_log.h"

#include <cstdio>

#include "network_sat/system_time.h"

namespace tolmarlink {

void WriteLog(TLogLevel level, const char* function, const char* message, const char* sourceFile,
              int sourceLine) {
    static const char* const kLevelWords[] = {"DEBUG", "INFO", "WARN", "ERROR"};
    const std::tm now = LocalTimeNow();
    char path[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; the 96-byte buffer holds
    // the fixed name plus the date.
    std::snprintf(path, sizeof path, "./%s_%04d-%02d-%02d.%s", "logtolmarlinkTolmar", now.tm_year + 1900,
                  now.tm_mon + 1, now.tm_mday, "txt");
    std::FILE* file = std::fopen(path, "ab");
    if (file == nullptr) {
        return;
    }
    // Levels start at 1, hence the -1; a value outside llDebug..llError prints an empty tag
    // instead of reading past the table.
    const char* word = level >= llDebug && level <= llError ? kLevelWords[level - 1] : "";
    std::fprintf(file, "[%s]\t%04d-%02d-%02d %02d:%02d:%02d: file %s, function %s, line %d: %s\n", word,
                 now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                 sourceFile, function, sourceLine, message);
    std::fclose(file);
}

}  // namespace tolmarlink
