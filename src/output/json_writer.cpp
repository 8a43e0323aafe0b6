#include "output/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "gpmf/stream_kinds.hpp"
#include "output/part_writer.hpp"
#include "output/text.hpp"
#include "platform/byte_reader.hpp"
#include "platform/console.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;
using namespace text;

// Longest text of a value of each form: "-0.0000012345678901234567" and
// "-1.2345678901234567e-308"; ten digits; a quoted time.
constexpr size_t kMaxJsonNumber = 25;
consteval size_t valueBound(Form f) {
  return f == Form::Count ? 10 : f == Form::Time ? size_t(kMaxTimeChars) : kMaxJsonNumber;
}

constexpr FixedText kFirstOpen{"\n    {"};
constexpr FixedText kNextOpen{",\n    {"};

// The fixed text of a record kind: before each value, and after the last one.
template <class R>
struct RecordText {
  static constexpr size_t kCount = std::tuple_size_v<decltype(Fields<R>::list)>;
  std::array<FixedText, kCount> before{};
  FixedText after;
  size_t bound = 0;  // bytes of one record at most, its opening included
};

// The text before member K and those after it; `quoted`: a time string is still to be closed.
template <class R, size_t K = 0>
consteval void addMembers(RecordText<R>& t, bool quoted) {
  if constexpr (K < RecordText<R>::kCount) {
    constexpr auto f = std::get<K>(Fields<R>::list);
    constexpr bool time = f.form == Form::Time;
    t.before[K] = FixedText{
        quoted ? "\"" : "", K == 0 ? "" : ",", "\n      \"", f.key, "\": ", time ? "\"" : ""};
    t.bound += t.before[K].size + valueBound(f.form);
    addMembers<R, K + 1>(t, time);
  } else {
    t.after = FixedText{quoted ? "\"" : "", "\n    }"};
    t.bound += kNextOpen.size + t.after.size;
  }
}

template <class R>
consteval RecordText<R> recordText() {
  RecordText<R> t;
  addMembers<R>(t, false);
  return t;
}

template <class R>
constexpr RecordText<R> kRecordText = recordText<R>();

// Records of kind R in one part of the file.
template <class R>
constexpr size_t kRecordsPerPart = kPartText / kRecordText<R>.bound;

// The parts of the JSON text: runs of the records of one list.
struct JsonPart {
  size_t list;
  size_t begin, end;
};

struct JsonPlan {
  const RecordSource& source;
  std::vector<JsonPart> parts;  // none when every list is empty
  size_t firstList = kKinds, lastList = kKinds;
  size_t textBound = 2;
  bool straight = false;  // three-axis records may be written straight from the sample bytes
  JsonCounts* counts = nullptr;

  JsonPlan(const RecordSource& records, size_t straightFrom, JsonCounts* told)
      : source(records), counts(told) {
    forEachKind([&](const auto& kind, size_t i) {
      using R = typename std::decay_t<decltype(kind)>::Record;
      const size_t n = source.count(i);
      if (n == 0) return;
      if (firstList == kKinds) firstList = i;
      lastList = i;
      for (size_t b = 0; b < n; b += kRecordsPerPart<R>) {
        parts.push_back({i, b, std::min(n, b + kRecordsPerPart<R>)});
      }
      textBound += 16 + n * kRecordText<R>.bound;
    });
    straight = textBound >= straightFrom;
  }
  PartPlan plan() const {
    return {std::max<size_t>(parts.size(), 1), partText(textBound), textBound};
  }
};

class JsonFormatter final : public PartFormatter {
 public:
  explicit JsonFormatter(const JsonPlan& plan)
      : plan_(plan),
        recurring_(plan.textBound >= kCachedText ? std::make_unique<NumberCache<formatJsonNumber>>()
                                                 : nullptr) {}

  char* format(size_t k, char* out) override {
    if (plan_.parts.empty()) return put(out, "{}"sv);
    const JsonPart& part = plan_.parts[k];
    char* p = out;
    withKind(part.list, [&](const auto& kind, auto index) {
      if (part.begin == 0) {
        p = put(p, part.list == plan_.firstList ? "{\n  \""sv : ",\n  \""sv);
        p = put(p, kind.key);
        p = put(p, "\": ["sv);
      }
      PartRecords<index> records(*this, p, part.begin == 0);
      plan_.source.runs(part.begin, part.end, &records);
      p = records.end();
      if (plan_.counts) plan_.counts->straightRecords += records.straight();
      if (part.end == plan_.source.count(part.list)) {
        p = put(p, part.list == plan_.lastList ? "\n  ]\n}"sv : "\n  ]"sv);
      }
    });
    return p;
  }

 private:
  char* value(char* p, double v, Form form) {
    // The sample loop drops every list with a value JSON cannot hold.
    if (!std::isfinite(v)) contractViolated("value JSON cannot hold");
    return form == Form::Recurring && recurring_ ? recurring_->put(p, v) : formatJsonNumber(p, v);
  }
  char* value(char* p, UtcTime t, Form) { return times_.nanos(p, t); }
  char* value(char* p, uint32_t v, Form) { return std::to_chars(p, p + 10, v).ptr; }

  template <class R>
  char* record(char* p, const R& r, bool first) {
    p = put(p, first ? kFirstOpen : kNextOpen);
    size_t k = 0;
    std::apply(
        [&](const auto&... f) {
          ((p = put(p, kRecordText<R>.before[k++]), p = value(p, r.*(f.member), f.form)), ...);
        },
        Fields<R>::list);
    return put(p, kRecordText<R>.after);
  }

  // The text of a part's records of row K as the source hands them over: a run straight from its
  // sample bytes where straightTexts() allows, else each record made and written member by
  // member, the general way.
  template <size_t K>
  class PartRecords final : public RecordReader<K> {
   public:
    using Record = RecordOf<K>;
    PartRecords(JsonFormatter& f, char* p, bool first) : f_(f), p_(p), first_(first) {}
    void reading(const ReadingRun& run) override {
      if (ScaledTexts<formatJsonNumber>* texts = f_.straightTexts<Record>(run)) {
        p_ = f_.straightAxisRecords(p_, run, *texts, first_);
        first_ = false;
        straight_ += run.end - run.first;
      } else {
        RecordReader<K>::reading(run);
      }
    }
    void records(std::span<const Record> run) override {
      // Kept out of memory that the text's bytes could alias.
      char* p = p_;
      bool first = first_;
      for (const Record& r : run) {
        p = f_.record(p, r, first);
        first = false;
      }
      p_ = p;
      first_ = first;
    }
    char* end() const { return p_; }
    size_t straight() const { return straight_; }

   private:
    JsonFormatter& f_;
    char* p_;
    bool first_;
    size_t straight_ = 0;
  };

  // The texts of the values of a run's three-axis records, when their text can be made straight
  // from the sample bytes: the text is long enough to pay for the index of the scale's texts,
  // the reading's elements each start with three plain 16-bit values, and its scale has texts
  // (a few scales do). Null when the records are to be made.
  template <class R>
  ScaledTexts<formatJsonNumber>* straightTexts(const ReadingRun& run) {
    if constexpr (std::is_same_v<R, AxisSample>) {
      if (plan_.straight && plainThreeAxis(run.reading) && run.reading.scales[0] != 0) {
        return scaledTexts(run.reading.scales[0]);
      }
    }
    return nullptr;
  }

  // The text of a run's three-axis records, straight from its elements' raw 16-bit numbers
  // (straightTexts), the same as that of the records.
  char* straightAxisRecords(char* p, const ReadingRun& run, ScaledTexts<formatJsonNumber>& texts,
                            bool first) {
    constexpr auto& t = kRecordText<AxisSample>;
    const StreamReading& r = run.reading;
    const uint8_t* element = r.bytes.data() + run.first * r.layout.stride;
    for (size_t i = run.first; i < run.end; ++i, element += r.layout.stride) {
      p = put(p, first ? kFirstOpen : kNextOpen);
      first = false;
      p = put(p, t.before[0]);
      p = value(p, elementCts(r.times, i), Form::Number);
      p = put(p, t.before[1]);
      p = times_.nanos(p, elementTime(r.times, i, r.count));
      p = put(p, t.before[2]);
      p = texts.put(p, loadI16BE(element));
      p = put(p, t.before[3]);
      p = texts.put(p, loadI16BE(element + 2));
      p = put(p, t.before[4]);
      p = texts.put(p, loadI16BE(element + 4));
      p = put(p, t.after);
    }
    return p;
  }

  // The texts of a scale's values; none past a few scales.
  ScaledTexts<formatJsonNumber>* scaledTexts(int32_t scale) {
    for (const auto& t : scaled_) {
      if (t->scale() == scale) return t.get();
    }
    if (scaled_.size() == kScales) return nullptr;
    return scaled_.emplace_back(std::make_unique<ScaledTexts<formatJsonNumber>>(scale)).get();
  }

  // One scale for each three-axis kind, and one more, cover every camera we know.
  static constexpr size_t kScales = 4;

  const JsonPlan& plan_;
  TimeFormatter times_;
  std::unique_ptr<NumberCache<formatJsonNumber>> recurring_;
  std::vector<std::unique_ptr<ScaledTexts<formatJsonNumber>>> scaled_;
};

// The text of the three-axis records that straightAxisRecords() makes from the bytes: their
// members in this order and form.
static_assert(std::get<0>(Fields<AxisSample>::list).key == "cts" &&
              std::get<0>(Fields<AxisSample>::list).form == Form::Number &&
              std::get<1>(Fields<AxisSample>::list).key == "time" &&
              std::get<2>(Fields<AxisSample>::list).key == "x" &&
              std::get<2>(Fields<AxisSample>::list).form == Form::Recurring &&
              std::get<3>(Fields<AxisSample>::list).key == "y" &&
              std::get<4>(Fields<AxisSample>::list).key == "z" &&
              std::tuple_size_v<decltype(Fields<AxisSample>::list)> == 5);

// The JSON text as parts, for writing or for tests.
class JsonText final : public PartedText {
 public:
  JsonText(const RecordSource& records, size_t straightFrom, JsonCounts* counts)
      : plan_(records, straightFrom, counts) {}
  PartPlan plan() const override { return plan_.plan(); }
  std::unique_ptr<PartFormatter> formatter() const override {
    return std::make_unique<JsonFormatter>(plan_);
  }

 private:
  JsonPlan plan_;
};

}  // namespace

std::unique_ptr<PartedText> jsonText(const RecordSource& records, size_t straightFrom,
                                     JsonCounts* counts) {
  return std::make_unique<JsonText>(records, straightFrom, counts);
}

Error writeJsonFile(const std::string& path, const RecordSource& records) {
  if (Error e = writeParts(path, *jsonText(records))) return e;
  writeStdout("成功！已将完整的 GPMF 数据保存到: " + path + "\n");
  return Error();
}

}  // namespace tw
