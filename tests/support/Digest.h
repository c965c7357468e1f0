// The manifest's form of a digest: the MD5 of some bytes as 32 upper-case hexadecimal digits.
#pragma once

#include <string>
#include <string_view>

std::string UpperMd5(std::string_view content);
