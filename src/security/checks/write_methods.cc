#include "security/checks/write_methods.h"

#include <algorithm>
#include <string>

#include "security/checks/made_objects.h"
#include "security/checks/write_checks.h"
#include "security/paths/path_objects.h"
#include "security/resolution/attribute_reads.h"
#include "security/resolution/object_origin.h"
#include "security/tables/name_classification.h"
#include "security/tables/write_call_table.h"

namespace {

constexpr std::string_view PATH_CLASS = "pathlib.Path";

struct ObjectClass {
  std::string_view name;
  const ObjectKind* kind;  // null: a path object
};

constexpr ObjectClass CLASSES[] = {
    {PATH_CLASS, nullptr},
    {"zipfile.ZipFile", &ZIP_FILE_OBJECTS},
    {"tarfile.TarFile", &TAR_FILE_OBJECTS},
    {"gi.repository.Gio.File", &GIO_FILE_OBJECTS},
    {"com.sun.star.ucb.SimpleFileAccess", &SIMPLE_FILE_ACCESS_OBJECTS},
};

bool is_object_of(AnalysisState& state, const python::Node& object, const ObjectClass& object_class) {
  if (object_class.kind == nullptr) return is_path_object(state, object, 0);
  return made_by(state, object, *object_class.kind);
}

// The method read by `method`, called with the arguments of `arguments` after
// its first `skipped` ones.
void check_method_call(AnalysisState& state, const python::Call& arguments, const AttributeRead& method,
                       std::uint32_t skipped, std::uint64_t line) {
  for (const ObjectClass& object_class : CLASSES) {
    const WriteCallSpec* spec = find_write_method(object_class.name, method.attr);
    if (spec == nullptr || !is_object_of(state, *method.object, object_class)) continue;
    check_write_spec(state, *spec, arguments, method.object, spec->name, line, skipped);
  }
}

// A path method read from a derived path class (P.write_text(p, ...)): its
// object is the call's first argument.
void check_class_method_call(AnalysisState& state, const python::Call& call, const AttributeRead& method,
                             std::uint64_t line) {
  if (call.args().empty() || call.args()[0]->kind == python::NodeKind::Starred) return;
  const WriteCallSpec* spec = find_write_method(PATH_CLASS, method.attr);
  if (spec == nullptr || !is_derived_path_class(state, *method.object)) return;
  check_write_spec(state, *spec, call, call.args()[0], spec->name, line, 1);
}

// A helper of an object's write methods, named as read from its class
// (tf._extract_member, tf.makefile: "tarfile.TarFile._extract_member"), is
// refused as the name tables refuse it read from the class.
void check_write_helper(AnalysisState& state, const AttributeRead& method, std::uint64_t line) {
  for (const ObjectClass& object_class : CLASSES) {
    std::string name(object_class.name);
    name.push_back('.');
    name.append(method.attr);
    if (classify_dotted_name(name) != GuardCategory::WriteOutsideWorkDir) continue;
    if (is_object_of(state, *method.object, object_class)) {
      record_finding(state, GuardCategory::WriteOutsideWorkDir, std::move(name), line);
    }
  }
}

}  // namespace

void check_write_method(AnalysisState& state, const python::Call& call, const python::Node& callee,
                        std::uint64_t line) {
  if (const python::Call* arguments = methodcaller_arguments(state, call)) {
    const auto method = read_attribute(state, call);
    if (method && is_write_method_name(method->attr)) check_method_call(state, *arguments, *method, 1, line);
    return;
  }
  // The name is tested first so that other method calls cost no search.
  const auto candidate = [](std::string_view name) { return is_write_method_name(name) || is_write_helper_name(name); };
  if (const auto* attribute = python::node_cast<python::Attribute>(&callee)) {
    if (!candidate(attribute->attr->id)) return;
  } else if (callee.kind != python::NodeKind::Call) {
    return;
  }
  const auto method = read_attribute(state, callee);
  if (!method || !candidate(method->attr)) return;
  if (!is_write_method_name(method->attr)) {
    check_write_helper(state, *method, line);
    return;
  }
  check_method_call(state, call, *method, 0, line);
  check_class_method_call(state, call, *method, line);
}

bool holds_write_methods(AnalysisState& state, const python::Node& object) {
  return std::any_of(std::begin(CLASSES), std::end(CLASSES), [&](const ObjectClass& object_class) {
    return !state.overflow && is_object_of(state, object, object_class);
  });
}
