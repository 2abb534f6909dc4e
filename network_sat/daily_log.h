#pragma once

namespace tolmarlink {

enum TLogLevel { llDebug = 1, llInfo = 2, llWarn = 3, llError = 4 };

// The library's own log: one file per day in the host's current directory,
// "logtolmarlinkTolmar_YYYY-MM-DD.txt", one line per entry:
//   [LEVEL]<TAB>YYYY-MM-DD hh:mm:ss: file <unit>, function <fn>, line <n>: <message><LF>
// A failure to write is ignored: the log must never disturb an exchange.
void WriteLog(TLogLevel level, const char* function, const char* message, const char* sourceFile,
              int sourceLine);

}  // namespace tolmarlink
