// The driver's command line. Its one table of options is both what parse_command_line accepts
// and what --help prints, so the list of options has this one home (bench/README.md points
// here, and bench/run passes its arguments through).
//
//   parse_command_line(argc, argv, opt)
//                                  sets opt from the arguments, in order (so --smoke first,
//                                  then a size, shrinks all but that size); keeps the
//                                  arguments in opt.command. kRun, or kHelp after printing the
//                                  help to standard output, or kUsage after printing the
//                                  usage to standard error.
#pragma once

#include "options.h"

#include <cstdint>

namespace bench {

enum class Parsed : std::uint8_t { kRun, kHelp, kUsage };

Parsed parse_command_line(int argc, char *argv[], Options &opt);

} // namespace bench
