/*
 * Builds a Runtime on a fresh shared io_context, reporting a std::system_error thrown during
 * construction as a SystemError carrying the code's value.
 */
#include "runtime/runtime.h"

#include <system_error>

std::expected<std::unique_ptr<Runtime>, SystemError> Runtime::create(PoolSettings settings,
                                                                     std::chrono::microseconds loop_spin) {
  try {
    return std::unique_ptr<Runtime>(new Runtime(std::make_shared<asio::io_context>(), settings, loop_spin));
  } catch (const std::system_error& error) {
    return std::unexpected(SystemError{error.code().value()});
  }
}
