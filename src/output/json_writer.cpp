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
#include "platform/console.hpp"
#include "platform/number_format.hpp"

namespace tw {
namespace {

using namespace std::string_view_literals;
using namespace text;

constexpr size_t kListCount = kKinds;

// Calls fn(kind, records) for list `index` of the stream-kind table.
template <class Fn>
void withList(const Telemetry& t, size_t index, Fn&& fn) {
  withKind(index, [&](const auto& kind) { fn(kind, t.*kind.list); });
}

// Longest text of a value of each form: "-0.0000012345678901234567" and
// "-1.2345678901234567e-308"; ten digits; a quoted time.
constexpr size_t kMaxJsonNumber = 25;
consteval size_t valueBound(Form f) {
  return f == Form::Count ? 10 : f == Form::Time ? size_t(kMaxTimeChars) : kMaxJsonNumber;
}

constexpr Piece kFirstOpen{"\n    {"};
constexpr Piece kNextOpen{",\n    {"};

// The fixed text of a record kind: before each value, and after the last one.
template <class R>
struct RecordText {
  static constexpr size_t kCount = std::tuple_size_v<decltype(Fields<R>::list)>;
  std::array<Piece, kCount> before{};
  Piece after;
  size_t bound = 0;  // bytes of one record at most, its opening included
};

// The text before member K and those after it; `quoted`: a time string is still to be closed.
template <class R, size_t K = 0>
consteval void addMembers(RecordText<R>& t, bool quoted) {
  if constexpr (K < RecordText<R>::kCount) {
    constexpr auto f = std::get<K>(Fields<R>::list);
    constexpr bool time = f.form == Form::Time;
    t.before[K] =
        Piece{quoted ? "\"" : "", K == 0 ? "" : ",", "\n      \"", f.key, "\": ", time ? "\"" : ""};
    t.bound += t.before[K].size + valueBound(f.form);
    addMembers<R, K + 1>(t, time);
  } else {
    t.after = Piece{quoted ? "\"" : "", "\n    }"};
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

const double* nonFinite(const double& v) {
  return std::isfinite(v) ? nullptr : &v;
}
const double* nonFinite(const UtcTime&) {
  return nullptr;
}
const double* nonFinite(const uint32_t&) {
  return nullptr;
}

// The first value of `records` that JSON cannot hold (NaN or an infinity), in record and member
// order.
template <class R>
const double* firstNonFiniteOf(const RecordList<R>& records) {
  const double* bad = nullptr;
  for (const R& r : records) {
    std::apply([&](const auto&... f) { ((bad = bad ? bad : nonFinite(r.*(f.member))), ...); },
               Fields<R>::list);
    if (bad) return bad;
  }
  return nullptr;
}

// The same, in file order.
const double* firstNonFinite(const Telemetry& t) {
  const double* bad = nullptr;
  for (size_t i = 0; i < kListCount && !bad; ++i) {
    withList(t, i, [&](const auto&, const auto& records) { bad = firstNonFiniteOf(records); });
  }
  return bad;
}

const char* nonFiniteName(double v) {
  return std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
}

// The parts of the JSON text: runs of the records of one list.
struct JsonPart {
  size_t list;
  size_t begin, end;
};

struct JsonPlan {
  const Telemetry& t;
  std::vector<JsonPart> parts;  // none when every list is empty
  size_t firstList = kListCount, lastList = kListCount;
  size_t textBound = 2;

  explicit JsonPlan(const Telemetry& telemetry) : t(telemetry) {
    for (size_t i = 0; i < kListCount; ++i) {
      withList(t, i, [&](const auto&, const auto& records) {
        using R = typename std::decay_t<decltype(records)>::value_type;
        if (records.empty()) return;
        if (firstList == kListCount) firstList = i;
        lastList = i;
        for (size_t b = 0; b < records.size(); b += kRecordsPerPart<R>) {
          parts.push_back({i, b, std::min(records.size(), b + kRecordsPerPart<R>)});
        }
        textBound += 16 + records.size() * kRecordText<R>.bound;
      });
    }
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
    withList(plan_.t, part.list, [&](const auto& list, const auto& records) {
      if (part.begin == 0) {
        p = put(p, part.list == plan_.firstList ? "{\n  \""sv : ",\n  \""sv);
        p = put(p, list.key);
        p = put(p, "\": ["sv);
      }
      for (size_t i = part.begin; i < part.end; ++i) p = record(p, records[i], i == 0);
      if (part.end == records.size()) {
        p = put(p, part.list == plan_.lastList ? "\n  ]\n}"sv : "\n  ]"sv);
      }
    });
    return p;
  }

 private:
  char* value(char* p, double v, Form form) {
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

  const JsonPlan& plan_;
  TimeFormatter times_;
  std::unique_ptr<NumberCache<formatJsonNumber>> recurring_;
};

Error unsupported(const double* bad) {
  return Error::make(std::string("json: unsupported value: ") + nonFiniteName(*bad));
}

}  // namespace

std::optional<std::string_view> firstNonFiniteName(const Telemetry& t, size_t kind) {
  const double* bad = nullptr;
  withList(t, kind, [&](const auto&, const auto& records) { bad = firstNonFiniteOf(records); });
  if (!bad) return std::nullopt;
  return nonFiniteName(*bad);
}

Result<std::string> buildJsonText(const Telemetry& t) {
  if (const double* bad = firstNonFinite(t)) return unsupported(bad);
  const JsonPlan plan(t);
  JsonFormatter f(plan);
  return wholeText(plan.plan(), f);
}

Error writeJsonFile(const std::string& path, const Telemetry& t) {
  // Checked before the file is opened: a value JSON cannot hold leaves any file untouched.
  if (const double* bad = firstNonFinite(t)) return unsupported(bad);
  const JsonPlan plan(t);
  if (Error e =
          writeParts(path, plan.plan(), [&] { return std::make_unique<JsonFormatter>(plan); })) {
    return e;
  }
  writeStdout("成功！已将完整的 GPMF 数据保存到: " + path + "\n");
  return Error();
}

}  // namespace tw
