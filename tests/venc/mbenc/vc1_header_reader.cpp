/*
 * Walks a VC-1 picture header bit by bit and stores each field under its name as a string of '0'
 * and '1' characters. One bit reader is shared by small lambdas for fixed-length fields, code
 * words, bitplanes and the quantiser block, so the order of the calls is the syntax itself: an
 * extra or missing read shifts every later field. Values already read, such as the picture type
 * and PQINDEX, decide which fields follow. A separate splitter cuts an advanced profile stream
 * into unescaped frame payloads, the form the header reader expects for that profile.
 */
#include "tests/venc/mbenc/vc1_header_reader.h"

#include <functional>
#include <stdexcept>

#include "tests/venc/mbenc/code_table_files.h"

namespace orx::venc::test {
namespace {

// Takes bits from the most significant end of each byte. It keeps a reference to the bytes, so the
// vector must outlive the reader.
class HeaderBitReader {
 public:
  explicit HeaderBitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::string Read(int n) {
    std::string s;
    for (int i = 0; i < n; ++i, ++position_) {
      // Thrown in the middle of a field, this leaves the position at the end of the data, with the
      // bits before it consumed.
      if (position_ / 8 >= bytes_.size()) throw std::runtime_error("the header runs past the picture");
      s.push_back(((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1) ? '1' : '0');
    }
    return s;
  }
  // A code word of a prefix-free set.
  std::string ReadCode(const std::vector<std::string>& codes) {
    // The word grows by one bit until it equals a code. The first match is final only because no
    // code begins another; after 16 bits without a match the read fails.
    std::string s;
    while (s.size() < 16) {
      s += Read(1);
      for (const std::string& c : codes) {
        if (c == s) return s;
      }
    }
    throw std::runtime_error("no code word matches " + s);
  }
  int Position() const { return static_cast<int>(position_); }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

int FieldValue(const std::string& bits) { return static_cast<int>(std::stoul(bits, nullptr, 2)); }

std::vector<std::string> Vc1MvModeCodes(bool highQuantiser) {
  std::vector<std::string> codes;
  for (const auto& row : CodeTableCsv("vc1", "mvmode.csv")) {
    // Comparing the range test with the flag picks one half of the table: true keeps the "PQUANT
    // 13-31" rows, false keeps the MVMODE rows of any other range.
    if (row.at("element") == "MVMODE" && (row.at("pquant_range") == "PQUANT 13-31") == highQuantiser) {
      codes.push_back(row.at("code_bin"));
    }
  }
  return codes;
}

std::vector<std::string> Vc1ImodeCodes() {
  std::vector<std::string> codes;
  for (const auto& row : CodeTableCsv("vc1", "imode.csv")) codes.push_back(row.at("code_bin"));
  return codes;
}

}  // namespace

Vc1PictureHeader ReadVc1PictureHeader(const std::vector<uint8_t>& bytes, const Vc1SequenceSyntax& syntax) {
  Vc1PictureHeader h;
  HeaderBitReader in(bytes);
  // The right side of the assignment runs first, so a read that throws adds no entry and the field
  // stays absent.
  const auto field = [&](const std::string& name, int n) { return h.fields[name] = in.Read(n); };
  const auto code = [&](const std::string& name, const std::vector<std::string>& codes) {
    return h.fields[name] = in.ReadCode(codes);
  };
  // A bitplane sent whole (INVERT, IMODE; only the raw mode is read on, one bit a macroblock
  // at the macroblock layer).
  const auto bitplane = [&](const std::string& name) {
    field(name + "_INVERT", 1);
    if (code(name + "_IMODE", Vc1ImodeCodes()) != "0000") throw std::runtime_error(name + " is not sent raw");
  };
  const auto vopdquant = [&] {
    if (syntax.dquant == 0) return;
    if (field("DQUANTFRM", 1) == "0") return;
    const std::string profile = field("DQPROFILE", 2);
    if (profile == "10") field("DQSBEDGE", 2);
    if (profile == "01") field("DQDBEDGE", 2);
    // With profile "11", a DQBILEVEL of "0" ends the block before PQDIFF. The other profiles go on
    // to PQDIFF, where "111" is the escape that brings in the five bits of ABSPQ.
    if (profile == "11" && field("DQBILEVEL", 1) == "0") return;
    if (field("PQDIFF", 3) == "111") field("ABSPQ", 5);
  };
  try {
    char type = '?';
    if (syntax.advanced) {
      if (syntax.interlace) code("FCM", {"0", "10", "11"});
      const std::string ptype = code("PTYPE", {"0", "10", "110", "1110", "1111"});
      type = ptype == "0" ? 'P' : ptype == "10" ? 'B' : ptype == "110" ? 'I' : 'X';
      if (type == 'X') throw std::runtime_error("BI or skipped picture");
      if (syntax.interlace) {
        field("TFF", 1);
        field("RFF", 1);
      }
      field("RNDCTRL", 1);
      if (syntax.interlace) field("UVSAMP", 1);
    } else {
      field("FRMCNT", 2);
      if (syntax.maxBFrames == 0) {
        type = field("PTYPE", 1) == "1" ? 'P' : 'I';
      } else {
        const std::string ptype = code("PTYPE", {"1", "01", "00"});
        type = ptype == "1" ? 'P' : ptype == "01" ? 'I' : 'B';
      }
    }
    h.fields["TYPE"] = std::string(1, type);
    if (type == 'B') {
      std::string fraction = in.Read(3);
      // Three bits are enough unless they are "111", which announces four more: "111" then "0010"
      // is stored as "1110010".
      if (fraction == "111") fraction += in.Read(4);
      h.fields["BFRACTION"] = fraction;
    }
    if (type == 'I' && !syntax.advanced) field("BF", 7);
    const int pqindex = FieldValue(field("PQINDEX", 5));
    if (pqindex <= 8) field("HALFQP", 1);
    if (syntax.advanced) field("POSTPROC", 2);
    if (type == 'I') {
      if (syntax.advanced) {
        bitplane("ACPRED");
        // The conditions short-circuit, so CONDOVER is read only with overlap on and PQINDEX at
        // most 8. It is stored as "0", "10" or "11", the second bit being read only after a
        // leading "1".
        if (syntax.overlap && pqindex <= 8 && field("CONDOVER", 1) == "1") h.fields["CONDOVER"] += in.Read(1);
      } else if (syntax.extendedMv) {
        code("MVRANGE", {"0", "10", "110", "111"});
      }
      code("TRANSACFRM", {"0", "10", "11"});
      code("TRANSACFRM2", {"0", "10", "11"});
      field("TRANSDCTAB", 1);
      if (syntax.advanced) vopdquant();
    } else {
      if (syntax.extendedMv) code("MVRANGE", {"0", "10", "110", "111"});
      if (type == 'P') {
        code("MVMODE", Vc1MvModeCodes(pqindex > 12));
      } else {
        field("MVMODE", 1);
        bitplane("DIRECTMB");
      }
      bitplane("SKIPMB");
      field("MVTAB", 2);
      field("CBPTAB", 2);
      vopdquant();
      code("TRANSACFRM", {"0", "10", "11"});
      field("TRANSDCTAB", 1);
    }
  } catch (const std::exception& e) {
    // Fields read before the failure stay in the result beside the message.
    h.error = e.what();
  }
  // Set after a failure too, when it tells how far reading got.
  h.bits = in.Position();
  return h;
}

std::vector<std::vector<uint8_t>> Vc1AdvancedFrames(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t>* current = nullptr;
  int zeros = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (i + 3 < stream.size() && stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      current = nullptr;
      // Growing the list can move its elements, but the pointer is renewed with each new frame, so
      // it never refers to a moved one. Units with another code leave it null and their bytes are
      // dropped.
      if (stream[i + 3] == 0x0D) current = &frames.emplace_back();
      i += 3;
      zeros = 0;
      continue;
    }
    if (current == nullptr) continue;
    // 00 00 03 01 becomes 00 00 01. The zero count restarts at the dropped byte, so 00 00 03 00 00
    // 03 loses both of its 03 bytes.
    if (stream[i] == 3 && zeros >= 2) {
      zeros = 0;
      continue;  // emulation prevention
    }
    zeros = stream[i] == 0 ? zeros + 1 : 0;
    current->push_back(stream[i]);
  }
  return frames;
}

}  // namespace orx::venc::test
