/*
 * Converts numbers and times between text and binary values. The parsers read from the front and
 * stop at the first character that does not fit, without reporting where. ParseInt and
 * ParseUnsigned64 share the prefix and digit rules but differ on overflow: one wraps, the other
 * refuses. The formatters work on unsigned magnitudes, so the most negative value needs no special
 * case, and they terminate what they write.
 */
#include "engine/text/number_text.h"

#include <cstdint>
#include <cstdio>

#include "engine/text/engine_strings.h"

namespace {

// The value of c as a digit of radix, or -1.
int DigitValue(char c, uint32_t radix) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
  // Letters up to "z" get a value first and the radix then rejects those too large, so "f" ends a
  // decimal number.
  return v >= 0 && static_cast<uint32_t>(v) < radix ? v : -1;
}

bool IsHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The radix a number's text names, its prefix skipped.
uint32_t ReadRadix(const char*& text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    return 16;
  }
  // A leading hexadecimal letter is itself a digit and is not skipped: "b1" is 177, while "0b1" is
  // binary 1.
  if (IsHexLetter(text[0])) return 16;
  if (text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    text += 2;
    return 2;
  }
  return 10;
}

}  // namespace

int32_t ParseInt(const char* text) {
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  const uint32_t radix = ReadRadix(text);
  // Unsigned arithmetic makes the wrapping well defined: "4294967295" comes out as -1. A text
  // without digits gives 0.
  uint32_t value = 0;
  for (int d; (d = DigitValue(*text, radix)) >= 0; ++text) value = value * radix + static_cast<uint32_t>(d);
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

bool ParseUnsigned64(const char* text, uint64_t* value) {
  if (*text == '-') return false;
  if (*text == '+') ++text;
  const uint32_t radix = ReadRadix(text);
  uint64_t result = 0;
  for (int d; (d = DigitValue(*text, radix)) >= 0; ++text) {
    // Tests before multiplying, so the product cannot wrap: 18446744073709551615 is accepted and
    // 18446744073709551616 is refused. On failure *value keeps its old content.
    if (result > (UINT64_MAX - static_cast<uint64_t>(d)) / radix) return false;
    result = result * radix + static_cast<uint64_t>(d);
  }
  *value = result;
  return true;
}

uint32_t FormatHex8(uint32_t value, char* dst, uint32_t limit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  uint32_t digits = 8;
  // The leading digits survive a cut: 0x1234ABCD with limit 5 gives "1234". With limit 0 the
  // destination needs 9 characters.
  if (limit != 0 && limit - 1 < digits) digits = limit - 1;
  for (uint32_t i = 0; i < digits; ++i) dst[i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
  dst[digits] = '\0';
  return digits;
}

uint32_t FormatInt(uint32_t value, uint32_t radixCode, bool isSigned, uint32_t minDigits, char* dst,
                   uint32_t dstSize) {
  if (dstSize == 0) return 0;
  dst[0] = '\0';
  uint32_t radix = radixCode == kRadixBinary ? 2 : radixCode;
  if (radix != 2 && radix != 8 && radix != 10 && radix != 16) return 0;
  bool negative = isSigned && static_cast<int32_t>(value) < 0;
  // Negating as unsigned also holds for the lowest value, whose magnitude is 2147483648.
  uint32_t magnitude = negative ? 0u - value : value;
  char digits[33];
  uint32_t count = 0;
  // Digits come out lowest first and are copied back in reverse below. The body runs at least
  // once, so 0 gives one digit.
  do {
    digits[count++] = "0123456789ABCDEF"[magnitude % radix];
    magnitude /= radix;
  } while (magnitude != 0);
  // Keeps the padding inside digits, which a 32-digit binary number already nearly fills. The sign
  // is not counted: -5 with minDigits 3 gives "-005".
  if (minDigits > 32) minDigits = 32;
  while (count < minDigits) digits[count++] = '0';
  uint32_t length = 0;
  if (negative && length + 1 < dstSize) dst[length++] = '-';
  while (count > 0 && length + 1 < dstSize) dst[length++] = digits[--count];
  dst[length] = '\0';
  return length;
}

uint32_t FormatTime(int64_t milliseconds, char* dst, uint32_t dstSize) {
  if (dstSize == 0) return 0;
  const bool negative = milliseconds < 0;
  const uint64_t magnitude = negative ? 0ull - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
  char text[48];
  // 3723004 ms gives "1:02:03.004".
  std::snprintf(text, sizeof text, "%s%llu:%02u:%02u.%03u", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 3600000), static_cast<unsigned>(magnitude / 60000 % 60),
                static_cast<unsigned>(magnitude / 1000 % 60), static_cast<unsigned>(magnitude % 1000));
  uint32_t length = 0;
  while (text[length] != '\0' && length < kFormatTimeMaxLength && length + 1 < dstSize) {
    dst[length] = text[length];
    ++length;
  }
  dst[length] = '\0';
  return length;
}

int64_t ParseTime(const char* text) {
  while (IsTextWhiteSpace(*text)) ++text;
  if (!IsTextDigit(*text)) return 0;
  // A time past what 64-bit milliseconds hold answers kTooLong, which every caller's range
  // refuses: summed as it came, it wrapped round to another time ('seek 0:18446744073709552'
  // sought 384 ms).
  constexpr uint64_t kTooLong = INT64_MAX;
  uint64_t numbers[4] = {};
  int count = 0;
  bool tooLong = false;
  while (count < 4) {
    uint64_t n = 0;
    for (; IsTextDigit(*text); ++text) {
      const uint64_t digit = static_cast<uint64_t>(*text - '0');
      // The remaining digits are still consumed after an overflow, so the scan reaches the next
      // ":" in step.
      if (n > (kTooLong - digit) / 10) tooLong = true;
      else n = n * 10 + digit;
    }
    numbers[count++] = n;
    if (*text != ':') break;
    ++text;
  }
  if (tooLong) return static_cast<int64_t>(kTooLong);
  // A lone number is not scaled: "90" is 90 ms, while "1:30" is 90 seconds and gives 90000.
  if (count == 1) return static_cast<int64_t>(numbers[0]);
  uint64_t seconds = 0;
  for (int i = 0; i < count; ++i) {
    // Bounding the sum by INT64_MAX / 1000 keeps the final multiplication from overflowing.
    if (numbers[i] > kTooLong / 1000 || seconds > (kTooLong / 1000 - numbers[i]) / 60) {
      return static_cast<int64_t>(kTooLong);
    }
    // Each further part multiplies what came before by 60, the first of four included: "1:0:0:0"
    // is 216000 seconds, not a day.
    seconds = seconds * 60 + numbers[i];
  }
  return static_cast<int64_t>(seconds * 1000);
}
