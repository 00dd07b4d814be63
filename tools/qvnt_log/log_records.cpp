#include "tools/qvnt_log/log_records.h"

#include "util/utf8.h"

namespace qvlog {
namespace {

const std::u16string kRecordStart = u"<Record pid=\"";
const std::u16string kSummaryEnd = u"</Summary>\r\n    <Detail";
const std::u16string kRecordEnd = u"</Detail>\r\n</Record>\r\n\r\n";
const std::u16string kEmptyDetailEnd = u"/>\r\n</Record>\r\n\r\n";

// Attribute values longer than this are taken for damage, not text.
constexpr size_t kMaxAttribute = 4096;
// An unfinished record longer than this (in UTF-16 units) is taken for damage.
constexpr size_t kMaxRecordUnits = size_t{8} << 20;

}  // namespace

std::string Utf16ToUtf8(const char16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      qvutil::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      qvutil::AppendUtf8(out, 0xFFFD);
    } else {
      qvutil::AppendUtf8(out, unit);
    }
  }
  return out;
}

LogParser::LogParser() = default;

void LogParser::Feed(const uint8_t* data, size_t size) {
  fed_ += size;
  pending_.insert(pending_.end(), data, data + size);
  if (!bom_checked_) {
    if (pending_.size() < 2) return;
    bom_checked_ = true;
    if (pending_[0] == 0xFF && pending_[1] == 0xFE) {
      pending_.erase(pending_.begin(), pending_.begin() + 2);
      units_base_ = 2;
    }
  }
  const size_t whole = pending_.size() / 2;
  units_.reserve(units_.size() + whole);
  for (size_t i = 0; i < whole; ++i) {
    units_.push_back(static_cast<char16_t>(pending_[2 * i] | (pending_[2 * i + 1] << 8)));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(2 * whole));
  Parse(false);
}

void LogParser::Finish() {
  Parse(true);
  if (!pending_.empty()) {
    // An odd byte at the very end: half of a code unit.
    const uint64_t offset = units_base_ + 2 * units_.size();
    if (units_.empty() && !problems_.empty() &&
        problems_.back().offset + problems_.back().length == offset) {
      problems_.back().length += pending_.size();
    } else {
      problems_.push_back({ParseProblem::Kind::kCutShort, offset, pending_.size()});
    }
    pending_.clear();
  }
}

std::vector<LogRecord> LogParser::TakeRecords() {
  std::vector<LogRecord> out;
  out.swap(records_);
  return out;
}

std::vector<ParseProblem> LogParser::TakeProblems() {
  std::vector<ParseProblem> out;
  out.swap(problems_);
  return out;
}

uint64_t LogParser::OffsetOf(size_t index) const { return units_base_ + 2 * uint64_t{index}; }

size_t LogParser::FindRecordStart(size_t from) const { return units_.find(kRecordStart, from); }

void LogParser::ReportDamage(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  if (!problems_.empty() && problems_.back().kind == ParseProblem::Kind::kDamaged &&
      problems_.back().offset + problems_.back().length == offset) {
    problems_.back().length += length;
    return;
  }
  problems_.push_back({ParseProblem::Kind::kDamaged, offset, length});
}

void LogParser::Skip(size_t from, size_t to) {
  ReportDamage(OffsetOf(from), OffsetOf(to) - OffsetOf(from));
  pos_ = to;
}

void LogParser::Parse(bool final) {
  while (pos_ < units_.size()) {
    const size_t size = units_.size();
    if (units_.compare(pos_, kRecordStart.size(), kRecordStart) != 0) {
      // Not at a record: skip to the next one. Without one, keep a tail that
      // may still become the start of a record.
      const size_t next = FindRecordStart(pos_);
      if (next != std::u16string::npos) {
        Skip(pos_, next);
        continue;
      }
      if (final) {
        // The start of a record at the very end is a record cut short.
        size_t tail = size > kRecordStart.size() ? size - kRecordStart.size() : pos_;
        if (tail < pos_) tail = pos_;
        while (tail < size &&
               units_.compare(tail, size - tail, kRecordStart, 0, size - tail) != 0) {
          ++tail;
        }
        Skip(pos_, tail);
        if (tail < size) {
          problems_.push_back(
              {ParseProblem::Kind::kCutShort, OffsetOf(tail), OffsetOf(size) - OffsetOf(tail)});
          pos_ = size;
        }
      } else {
        // A record start could only begin in the tail, where what is there
        // is already a prefix of kRecordStart; everything before it goes,
        // however short the rest (bytes may come in small pieces).
        size_t keep = size - pos_ > kRecordStart.size() ? size - kRecordStart.size() : pos_;
        while (keep < size &&
               units_.compare(keep, size - keep, kRecordStart, 0, size - keep) != 0) {
          ++keep;
        }
        Skip(pos_, keep);
      }
      break;
    }

    const size_t following = FindRecordStart(pos_ + 1);
    const bool open = following == std::u16string::npos;
    const size_t end = open ? size : following;
    size_t after = end;
    const Step step = ParseRecord(end, &after);
    if (step == Step::kDone) {
      pos_ = after;
      if (after < end) {
        // Something after the record's end: the beginning of the next record
        // still being written, or damage.
        const bool partial_start =
            open && !final && end - after < kRecordStart.size() &&
            units_.compare(after, end - after, kRecordStart, 0, end - after) == 0;
        if (partial_start) break;
        // More bytes may still come: the tail is left to the search for a
        // record start above, which keeps the beginning of one.
        if (open && !final) continue;
        Skip(after, end);
      }
      continue;
    }
    // A record still being written waits for more bytes, unless it has grown
    // beyond any record's size: then it is damage.
    if (step == Step::kNeedMore && open && !final && end - pos_ <= kMaxRecordUnits) break;
    if (step == Step::kNeedMore && open && final) {
      problems_.push_back(
          {ParseProblem::Kind::kCutShort, OffsetOf(pos_), OffsetOf(end) - OffsetOf(pos_)});
      pos_ = end;
      continue;
    }
    if (open && !final) {
      // Damaged, and more bytes may still come: past this start, the search
      // for the next one keeps a tail that may begin it.
      Skip(pos_, pos_ + 1);
      continue;
    }
    Skip(pos_, end);
  }

  if (pos_ > 0) {
    units_base_ = OffsetOf(pos_);
    units_.erase(0, pos_);
    pos_ = 0;
  }
}

LogParser::Step LogParser::ParseRecord(size_t end, size_t* next) {
  size_t i = pos_;
  // Matches an ASCII literal at i: kDone and i moved past it, kNeedMore when
  // the extent ends inside a matching prefix, kDamaged on a difference.
  auto literal = [&](const std::u16string& text) {
    const size_t available = end - i < text.size() ? end - i : text.size();
    if (units_.compare(i, available, text, 0, available) != 0) return Step::kDamaged;
    if (available < text.size()) return Step::kNeedMore;
    i += text.size();
    return Step::kDone;
  };
  // Reads an attribute value up to its closing quote (not included).
  auto attribute = [&](std::string* out) {
    const size_t start = i;
    while (i < end && units_[i] != u'"') {
      if (units_[i] == u'\r' || units_[i] == u'\n' || i - start > kMaxAttribute) {
        return Step::kDamaged;
      }
      ++i;
    }
    if (i == end) return Step::kNeedMore;
    *out = Utf16ToUtf8(units_.data() + start, i - start);
    return Step::kDone;
  };
#define QVLOG_STEP(expression)              \
  do {                                      \
    const Step step_ = (expression);        \
    if (step_ != Step::kDone) return step_; \
  } while (0)

  LogRecord record;
  record.offset = OffsetOf(pos_);
  QVLOG_STEP(literal(kRecordStart));
  QVLOG_STEP(attribute(&record.pid));
  if (record.pid.empty() || record.pid.find_first_not_of("0123456789") != std::string::npos) {
    return Step::kDamaged;
  }
  QVLOG_STEP(literal(u"\" time=\""));
  QVLOG_STEP(attribute(&record.time));
  QVLOG_STEP(literal(u"\" Loglevel=\""));
  QVLOG_STEP(attribute(&record.level));
  QVLOG_STEP(literal(u"\" Category=\""));
  std::string category;
  QVLOG_STEP(attribute(&category));
  QVLOG_STEP(literal(u"\">\r\n    <Summary"));
  const size_t dot = category.find('.');
  record.category = category.substr(0, dot);
  if (dot != std::string::npos) record.className = category.substr(dot + 1);

  if (i < end && units_[i] == u'/') {
    QVLOG_STEP(literal(u"/>\r\n    <Detail"));
  } else {
    QVLOG_STEP(literal(u">"));
    const size_t close = units_.find(kSummaryEnd, i);
    if (close == std::u16string::npos || close + kSummaryEnd.size() > end) {
      return Step::kNeedMore;
    }
    record.summary = Utf16ToUtf8(units_.data() + i, close - i);
    i = close + kSummaryEnd.size();
  }

  if (i < end && units_[i] == u'/') {
    QVLOG_STEP(literal(kEmptyDetailEnd));
  } else {
    QVLOG_STEP(literal(u">"));
    // The first end mark: a record is whole as soon as its end mark has come,
    // so a file read in pieces (or followed while it grows) gives the same
    // records as one read whole. A message that holds the end mark itself
    // ends there, and its rest is reported as damage.
    const size_t close = units_.find(kRecordEnd, i);
    if (close == std::u16string::npos || close + kRecordEnd.size() > end) return Step::kNeedMore;
    record.detail = Utf16ToUtf8(units_.data() + i, close - i);
    i = close + kRecordEnd.size();
  }
#undef QVLOG_STEP

  records_.push_back(std::move(record));
  *next = i;
  return Step::kDone;
}

ParsedLog ParseLogBytes(const uint8_t* data, size_t size) {
  LogParser parser;
  parser.Feed(data, size);
  parser.Finish();
  return {parser.TakeRecords(), parser.TakeProblems()};
}

}  // namespace qvlog
