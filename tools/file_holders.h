// Which programs hold a file open, as Windows tells it.
#pragma once

#include <string>

// The programs that Windows' Restart Manager finds holding the file open,
// such as "notepad.exe (process 4711)", joined by ", "; empty when it finds
// none or cannot tell (Wine's tells none).
std::string ProgramsHoldingFile(const std::string& name);
