// Conversions between the engine's definitions and diagnostics and the
// protocol-5 messages: schemas (attribute types as JSON, nested blocks with
// their nesting and item limits) and diagnostics with attribute paths.
// Pure functions; thread-safe.
#pragma once

#include <string>

#include "schema/diagnostics.h"
#include "schema/schema.h"
#include "tfplugin5.pb.h"

namespace nv::plugin::tfplugin5 {

// The JSON of an attribute's type as the host reads it: "string", "number",
// "bool", ["list","string"], ["set",["object",{...}]], ...
std::string TypeJson(const schema::Attribute& attr);

// The block of a schema: plain attributes, and nested blocks for lists and
// sets of blocks that configurations write (LIST/SET with min/max items) and
// for the single-nested `timeouts` block (SINGLE). A required attribute with
// a default (or an environment default) is offered as optional; the engine
// checks after defaults that it has a value.
void FillBlock(const schema::SchemaMap& schema, ::tfplugin5::Schema::Block* block);

// Diagnostics with their paths; a path ends where it enters a set element.
void AppendDiagnostics(const schema::Diagnostics& diags,
                       google::protobuf::RepeatedPtrField<::tfplugin5::Diagnostic>* out);
void FillPath(const schema::AttributePath& path, ::tfplugin5::AttributePath* out);

}  // namespace nv::plugin::tfplugin5
