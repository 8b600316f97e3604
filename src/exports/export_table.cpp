/*
 * Expands one list file through two macros into a constant table, numbered calls and extensions
 * with number 0, and hands it out as a span.
 */
#include "exports/export_table.h"

#include "vexla/vexla.h"

namespace vexla::exports {
namespace {

#define VEXLA_EXPORT(number, name) {number, #name, reinterpret_cast<void (*)()>(&name)},
#define VEXLA_EXTENSION(name) {0, #name, reinterpret_cast<void (*)()>(&name)},
const Export kExports[] = {
#include "exports/export_list.h"
};
#undef VEXLA_EXPORT
#undef VEXLA_EXTENSION

}  // namespace

std::span<const Export> ExportTable() {
  return kExports;
}

}  // namespace vexla::exports
