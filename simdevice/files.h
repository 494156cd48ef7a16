// Whole-file reads for the harness around ttycmd: the tests, the benchmarks and the guest runner.
//
//   read_file(path)   the file's bytes; "" when it cannot be read.
#pragma once

#include <string>

namespace simdevice {

std::string read_file(const std::string &path);

} // namespace simdevice
