#pragma once

#include <string>

// "error 209 (ReplyTimeout): ..." for any status code the driver can return:
// its own codes and those of the stand-in host's serial port.
std::string statusText(int code);
