#include "app/desktop/internal/desktopui/workspaces/plugins/settings_fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace zuvi::desktopui::plugins {

namespace ps = plugin::settings;
using base::json::Value;

namespace {

int64_t OrderOf(const ps::Schema& node) { return node.ui ? node.ui->order : 0; }

std::string ToChars(double x, std::chars_format format) {
  char buf[400];
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, x, format);
  if (r.ec != std::errc()) return {};
  return std::string(buf, r.ptr);
}

// The number a text reads as, when it is a finite double.
std::optional<double> ReadFinite(std::string_view text) {
  double x = 0;
  std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), x);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(x)) {
    return std::nullopt;
  }
  return x;
}

std::string StepText(const ps::Schema& node, double x) {
  if (node.type == "integer") return std::to_string(static_cast<int64_t>(std::round(x)));
  return ToChars(x, std::chars_format::fixed);
}

FieldMessage Bounded(const std::optional<double>& lo, const std::optional<double>& hi,
                     std::string_view both, std::string_view low, std::string_view high,
                     std::string_view neither, bool whole) {
  auto text = [whole](double x) {
    return whole ? std::to_string(static_cast<int64_t>(x)) : FormatBound(x);
  };
  if (lo && hi) return {std::string(both), {text(*lo), text(*hi)}};
  if (lo) return {std::string(low), {text(*lo)}};
  if (hi) return {std::string(high), {text(*hi)}};
  return {std::string(neither), {}};
}

std::optional<double> AsDouble(const std::optional<int64_t>& n) {
  if (!n) return std::nullopt;
  return static_cast<double>(*n);
}

}  // namespace

SchemaGroups OrderedSchemaGroups(const ps::Schema& object, std::string_view language) {
  struct Entry {
    int64_t order;
    const std::string* name;
    const ps::Schema* node;
  };
  std::vector<Entry> entries;
  entries.reserve(object.properties.size());
  for (const auto& [name, node] : object.properties)
    entries.push_back({OrderOf(node), &name, &node});
  // properties is keyed in byte order, so a stable sort on the hint leaves equal orders by name.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.order < b.order; });
  SchemaGroups out;
  for (const Entry& e : entries) {
    const std::string& name = *e.name;
    ps::Text text = e.node->Localized(language);
    auto it = std::find_if(out.groups.begin(), out.groups.end(),
                           [&](const SchemaGroups::Group& g) { return g.name == text.group; });
    if (it == out.groups.end()) {
      out.groups.push_back({text.group, {}});
      it = std::prev(out.groups.end());
    }
    it->members.push_back(name);
    out.texts.emplace(name, std::move(text));
  }
  return out;
}

std::string GroupTitleKey(const SchemaGroups& groups, size_t index) {
  const std::string& name = groups.groups.at(index).name;
  if (!name.empty()) return name;
  return groups.groups.size() == 1 ? "插件设置" : "常规";
}

FieldShape DecideFieldShape(const ps::Schema& node, bool required, bool present) {
  if (node.write_only) return FieldShape::kSecret;
  const std::string widget = node.ui ? node.ui->widget : "";
  if (!required && !present) {
    if (node.type == "string" && !node.HasEnum() && (widget.empty() || widget == "input")) {
      return FieldShape::kUnsetText;
    }
    return FieldShape::kUnset;
  }
  if (node.type == "array" || node.type == "object" ||
      (node.type == "string" && widget == "textarea")) {
    return FieldShape::kBlock;
  }
  return FieldShape::kInline;
}

Value InitialFieldValue(const ps::Schema& node) {
  std::optional<Value> start = node.default_value;
  if (!start && node.HasEnum()) start = node.enum_values->front();
  if (start) {
    // Taken through its text, so that numbers are held as the text a stored value would have.
    base::Result<std::map<std::string, Value>> read =
        ps::DecodeValues("{\"v\":" + start->ToJson() + "}");
    if (read) return read->at("v");
  }
  if (node.type == "number" || node.type == "integer") return Value::Number("0");
  if (node.type == "object") return Value::Object({});
  if (node.type == "boolean") return Value::Bool(false);
  if (node.type == "array") return Value::Array({});
  return Value::String("");
}

FieldMessage FieldError(const ps::Schema& node, const Value& value) {
  base::Status st = ps::ValidateField(node, value);
  if (st) return {};
  std::string_view code = ps::CodeOf(st.error());
  if (code == ps::kCodeItems) {
    return Bounded(AsDouble(node.min_items), AsDouble(node.max_items), "数量需在 %d 到 %d 项之间。",
                   "至少需要 %d 项。", "最多允许 %d 项。", "列表数量不符合要求。", true);
  }
  if (code == ps::kCodeRange) {
    return Bounded(node.minimum, node.maximum, "请输入 %g 到 %g 之间的数值。", "数值不能小于 %g。",
                   "数值不能大于 %g。", "请输入有效数值。", false);
  }
  if (code == ps::kCodeLength) {
    return Bounded(AsDouble(node.min_length), AsDouble(node.max_length),
                   "长度需在 %d 到 %d 个字符之间。", "长度不能少于 %d 个字符。",
                   "长度不能超过 %d 个字符。", "内容长度不符合要求。", true);
  }
  if (code == ps::kCodeType) {
    if (node.type == "integer") return {"请输入有效整数。", {}};
    if (node.type == "number") return {"请输入有效数值。", {}};
  }
  return {"配置项格式无效。", {}};
}

std::string FormatBound(double x) {
  if (!std::isfinite(x)) return ToChars(x, std::chars_format::general);
  if (x == 0) return "0";
  // The shortest scientific text gives the digits and the decimal exponent.
  std::string sci = ToChars(x, std::chars_format::scientific);
  int exponent = std::stoi(sci.substr(sci.find('e') + 1));
  if (exponent < -4 || exponent >= 6) return sci;
  return ToChars(x, std::chars_format::fixed);
}

NumberStepper StepNumber(const ps::Schema& node, std::string_view text) {
  NumberStepper out;
  std::optional<double> x = ReadFinite(text);
  out.numeric = x.has_value() && FieldError(node, Value::Number(std::string(text))).key.empty();
  if (!out.numeric) return out;
  double lo = node.minimum.value_or(-kStepLimit);
  double hi = node.maximum.value_or(kStepLimit);
  out.can_decrease = *x - 1 >= lo;
  out.can_increase = *x + 1 <= hi;
  out.decreased = StepText(node, *x - 1);
  out.increased = StepText(node, *x + 1);
  return out;
}

std::string PrintedValue(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kString:
      return value.string_value();
    case Value::Kind::kNumber:
      return std::string(value.number_text());
    case Value::Kind::kBool:
      return value.bool_value() ? "true" : "false";
    case Value::Kind::kNull:
      return "";
    default:
      return value.ToJson();
  }
}

}  // namespace zuvi::desktopui::plugins
