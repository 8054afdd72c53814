/*
 * Describes, as gob types, the structs that the net/rpc methods of a Terraform provider take and
 * return: shared pieces such as instance states, diffs and configs, and the argument and response
 * structs composed of them. The public functions build their descriptor on the first call, calling
 * the functions of the types nested in it, and return the same one afterwards. Field names are
 * part of the protocol, because gob matches struct fields between sender and receiver by name, so
 * a misspelt field is not filled in at the other end. The block schema contains itself and is
 * therefore assembled in steps.
 */
#include "plugin/netrpc/tf/protocol_types.h"

namespace nv::plugin::netrpc::tf {

namespace {

using gob::Type;
using gob::TypePtr;

// Go's []string, as in ModulePath or the Warnings of the validate responses.
TypePtr StringList() {
  static const TypePtr t = Type::Slice(Type::String());
  return t;
}
// Go's map[string]string. Values are flat text, so a number such as 3 among an instance's
// Attributes travels as "3".
TypePtr StringMap() {
  static const TypePtr t = Type::Map(Type::String(), Type::String());
  return t;
}
// Go's map[string]interface{}. Gob sends each element along with the name of its concrete type, so
// one map can mix text, numbers, lists and further maps, as Meta and a ResourceConfig's Raw and
// Config may.
TypePtr GenericMap() {
  static const TypePtr t = Type::Map(Type::String(), Type::Interface());
  return t;
}

// configschema.Block refers to itself through NestedBlock.
TypePtr BlockType() {
  // The whole cycle is built inside one initialiser. A NestedBlock that called BlockType() to get
  // its Block would re-enter the initialisation of this static, which is undefined behaviour in
  // C++.
  static const TypePtr t = [] {
    // Declared without fields first, so that NestedBlock has a type to refer to.
    auto block = Type::DeclareStruct("Block");
    // Gob carries a Go type that has its own GobEncode method as opaque bytes, so the structure of
    // an attribute's Type is not described here.
    TypePtr attribute = Type::Struct("Attribute", {{"Type", Type::GobEncoder("Type")},
                                                   {"Required", Type::Bool()},
                                                   {"Optional", Type::Bool()},
                                                   {"Computed", Type::Bool()},
                                                   {"Sensitive", Type::Bool()}});
    // The three numbers are signed, and gob does not let an int and a uint stand for each other: a
    // MinItems of 1 goes out as 2, since the lowest bit holds the sign, where a uint of 1 would go
    // out as 1.
    TypePtr nested = Type::Struct("NestedBlock", {{"Block", block},
                                                  {"Nesting", Type::Int()},
                                                  {"MinItems", Type::Int()},
                                                  {"MaxItems", Type::Int()}});
    // Closes the cycle: BlockTypes leads through NestedBlock back to this same block. It has to
    // follow the building of nested and precede the first use of the type.
    block->SetFields({{"Attributes", Type::Map(Type::String(), attribute)},
                      {"BlockTypes", Type::Map(Type::String(), nested)}});
    return TypePtr(block);
  }();
  return t;
}

// A response that reports nothing but an error, which travels as its message text. This builds a
// new descriptor on every call; the functions below that use it keep the result in a static.
TypePtr ErrorOnly(const char* name) { return Type::Struct(name, {{"Error", BasicErrorType()}}); }

}  // namespace

// Defines a function that returns one descriptor, built when it is first called. C++ runs the
// initialiser of a local static once even when threads race to it, and building on first use
// avoids depending on the order of static initialisation across files. The preprocessor splits
// arguments at commas outside parentheses, and braces give no protection, so expr has to be a call
// such as Type::Struct(...) that keeps its field lists within its parentheses.
#define NV_TYPE(fn, expr)          \
  gob::TypePtr fn() {              \
    static const TypePtr t = expr; \
    return t;                      \
  }

// The definitions from here on nest by calling one another. The first call of ApplyArgsType, for
// example, also builds InstanceInfo, InstanceState with its EphemeralState, and InstanceDiff with
// its ResourceAttrDiff, unless they exist already. Their order in the text is free as long as the
// functions are declared beforehand, but a definition must not reach itself through its fields: a
// new self-referring type needs the declare-then-SetFields way of BlockType.
NV_TYPE(InstanceInfoType, Type::Struct("InstanceInfo", {{"Id", Type::String()},
                                                        {"ModulePath", StringList()},
                                                        {"Type", Type::String()}}))
NV_TYPE(EphemeralStateType,
        Type::Struct("EphemeralState", {{"ConnInfo", StringMap()}, {"Type", Type::String()}}))
NV_TYPE(InstanceStateType, Type::Struct("InstanceState", {{"ID", Type::String()},
                                                          {"Attributes", StringMap()},
                                                          {"Ephemeral", EphemeralStateType()},
                                                          {"Meta", GenericMap()},
                                                          {"Tainted", Type::Bool()}}))
NV_TYPE(ResourceAttrDiffType, Type::Struct("ResourceAttrDiff", {{"Old", Type::String()},
                                                                {"New", Type::String()},
                                                                {"NewComputed", Type::Bool()},
                                                                {"NewRemoved", Type::Bool()},
                                                                {"NewExtra", Type::Interface()},
                                                                {"RequiresNew", Type::Bool()},
                                                                {"Sensitive", Type::Bool()},
                                                                {"Type", Type::Uint()}}))
NV_TYPE(InstanceDiffType,
        Type::Struct("InstanceDiff",
                     {{"Attributes", Type::Map(Type::String(), ResourceAttrDiffType())},
                      {"Destroy", Type::Bool()},
                      {"DestroyDeposed", Type::Bool()},
                      {"DestroyTainted", Type::Bool()},
                      {"Meta", GenericMap()}}))
NV_TYPE(ResourceConfigType, Type::Struct("ResourceConfig", {{"ComputedKeys", StringList()},
                                                            {"Raw", GenericMap()},
                                                            {"Config", GenericMap()}}))
NV_TYPE(ResourceTypeListType,
        Type::Slice(Type::Struct("ResourceType", {{"Name", Type::String()},
                                                  {"Importable", Type::Bool()},
                                                  {"SchemaAvailable", Type::Bool()}})))
NV_TYPE(DataSourceListType,
        Type::Slice(Type::Struct("DataSource",
                                 {{"Name", Type::String()}, {"SchemaAvailable", Type::Bool()}})))
NV_TYPE(BasicErrorType, Type::Struct("BasicError", {{"Message", Type::String()}}))
NV_TYPE(ProviderSchemaRequestType,
        Type::Struct("ProviderSchemaRequest",
                     {{"ResourceTypes", StringList()}, {"DataSources", StringList()}}))
NV_TYPE(ProviderSchemaType,
        Type::Struct("ProviderSchema", {{"Provider", BlockType()},
                                        {"ResourceTypes", Type::Map(Type::String(), BlockType())},
                                        {"DataSources", Type::Map(Type::String(), BlockType())}}))

NV_TYPE(StopResponseType, ErrorOnly("ResourceProviderStopResponse"))
NV_TYPE(GetSchemaArgsType,
        Type::Struct("ResourceProviderGetSchemaArgs", {{"Req", ProviderSchemaRequestType()}}))
NV_TYPE(GetSchemaResponseType,
        Type::Struct("ResourceProviderGetSchemaResponse",
                     {{"Schema", ProviderSchemaType()}, {"Error", BasicErrorType()}}))
NV_TYPE(ConfigureResponseType, ErrorOnly("ResourceProviderConfigureResponse"))
NV_TYPE(InputArgsType, Type::Struct("ResourceProviderInputArgs",
                                    {{"InputId", Type::Uint()}, {"Config", ResourceConfigType()}}))
NV_TYPE(InputResponseType,
        Type::Struct("ResourceProviderInputResponse",
                     {{"Config", ResourceConfigType()}, {"Error", BasicErrorType()}}))
NV_TYPE(ApplyArgsType, Type::Struct("ResourceProviderApplyArgs", {{"Info", InstanceInfoType()},
                                                                  {"State", InstanceStateType()},
                                                                  {"Diff", InstanceDiffType()}}))
NV_TYPE(ApplyResponseType,
        Type::Struct("ResourceProviderApplyResponse",
                     {{"State", InstanceStateType()}, {"Error", BasicErrorType()}}))
NV_TYPE(DiffArgsType, Type::Struct("ResourceProviderDiffArgs", {{"Info", InstanceInfoType()},
                                                                {"State", InstanceStateType()},
                                                                {"Config", ResourceConfigType()}}))
NV_TYPE(DiffResponseType, Type::Struct("ResourceProviderDiffResponse",
                                       {{"Diff", InstanceDiffType()}, {"Error", BasicErrorType()}}))
NV_TYPE(RefreshArgsType,
        Type::Struct("ResourceProviderRefreshArgs",
                     {{"Info", InstanceInfoType()}, {"State", InstanceStateType()}}))
NV_TYPE(RefreshResponseType,
        Type::Struct("ResourceProviderRefreshResponse",
                     {{"State", InstanceStateType()}, {"Error", BasicErrorType()}}))
NV_TYPE(ImportStateArgsType, Type::Struct("ResourceProviderImportStateArgs",
                                          {{"Info", InstanceInfoType()}, {"Id", Type::String()}}))
NV_TYPE(ImportStateResponseType,
        Type::Struct("ResourceProviderImportStateResponse",
                     {{"State", Type::Slice(InstanceStateType())}, {"Error", BasicErrorType()}}))
NV_TYPE(ReadDataApplyArgsType,
        Type::Struct("ResourceProviderReadDataApplyArgs",
                     {{"Info", InstanceInfoType()}, {"Diff", InstanceDiffType()}}))
NV_TYPE(ReadDataApplyResponseType,
        Type::Struct("ResourceProviderReadDataApplyResponse",
                     {{"State", InstanceStateType()}, {"Error", BasicErrorType()}}))
NV_TYPE(ReadDataDiffArgsType,
        Type::Struct("ResourceProviderReadDataDiffArgs",
                     {{"Info", InstanceInfoType()}, {"Config", ResourceConfigType()}}))
NV_TYPE(ReadDataDiffResponseType,
        Type::Struct("ResourceProviderReadDataDiffResponse",
                     {{"Diff", InstanceDiffType()}, {"Error", BasicErrorType()}}))
NV_TYPE(ValidateArgsType,
        Type::Struct("ResourceProviderValidateArgs", {{"Config", ResourceConfigType()}}))
NV_TYPE(ValidateResponseType,
        Type::Struct("ResourceProviderValidateResponse",
                     {{"Warnings", StringList()}, {"Errors", Type::Slice(BasicErrorType())}}))
NV_TYPE(ValidateResourceArgsType,
        Type::Struct("ResourceProviderValidateResourceArgs",
                     {{"Config", ResourceConfigType()}, {"Type", Type::String()}}))
NV_TYPE(ValidateResourceResponseType,
        Type::Struct("ResourceProviderValidateResourceResponse",
                     {{"Warnings", StringList()}, {"Errors", Type::Slice(BasicErrorType())}}))

#undef NV_TYPE

}  // namespace nv::plugin::netrpc::tf
