// gob type descriptors of the structures that Terraform 0.11's provider
// calls carry (its terraform and plugin packages), for encoding our replies;
// the decoder reads the host's arguments without them, by field name.
// Every function returns the same immutable descriptor each time;
// thread-safe.
#pragma once

#include "plugin/netrpc/gob/type.h"

namespace nv::plugin::netrpc::tf {

// terraform.InstanceInfo{Id string; ModulePath []string; Type string}
gob::TypePtr InstanceInfoType();
// terraform.InstanceState{ID string; Attributes map[string]string;
// Ephemeral EphemeralState; Meta map[string]interface{}; Tainted bool}
gob::TypePtr InstanceStateType();
// terraform.EphemeralState{ConnInfo map[string]string; Type string}
gob::TypePtr EphemeralStateType();
// terraform.ResourceAttrDiff{Old, New string; NewComputed, NewRemoved bool;
// NewExtra interface{}; RequiresNew, Sensitive bool; Type DiffAttrType (a byte)}
gob::TypePtr ResourceAttrDiffType();
// terraform.InstanceDiff{Attributes map[string]*ResourceAttrDiff; Destroy,
// DestroyDeposed, DestroyTainted bool; Meta map[string]interface{}}
gob::TypePtr InstanceDiffType();
// terraform.ResourceConfig{ComputedKeys []string; Raw, Config map[string]interface{}}
gob::TypePtr ResourceConfigType();
// []terraform.ResourceType{Name string; Importable, SchemaAvailable bool}:
// the reply of Plugin.Resources.
gob::TypePtr ResourceTypeListType();
// []terraform.DataSource{Name string; SchemaAvailable bool}: the reply of
// Plugin.DataSources.
gob::TypePtr DataSourceListType();
// plugin.BasicError{Message string}: how errors travel inside replies.
gob::TypePtr BasicErrorType();
// terraform.ProviderSchemaRequest{ResourceTypes, DataSources []string}
gob::TypePtr ProviderSchemaRequestType();
// terraform.ProviderSchema{Provider *configschema.Block; ResourceTypes,
// DataSources map[string]*configschema.Block}. An attribute's cty.Type
// travels as GobEncoder bytes.
gob::TypePtr ProviderSchemaType();

// The argument and reply structs of plugin/resource_provider.go.
gob::TypePtr StopResponseType();              // {Error *BasicError}
gob::TypePtr GetSchemaArgsType();             // {Req *ProviderSchemaRequest}
gob::TypePtr GetSchemaResponseType();         // {Schema *ProviderSchema; Error *BasicError}
gob::TypePtr ConfigureResponseType();         // {Error *BasicError}
gob::TypePtr InputArgsType();                 // {InputId uint32; Config *ResourceConfig}
gob::TypePtr InputResponseType();             // {Config *ResourceConfig; Error *BasicError}
gob::TypePtr ApplyArgsType();                 // {Info; State; Diff}
gob::TypePtr ApplyResponseType();             // {State *InstanceState; Error}
gob::TypePtr DiffArgsType();                  // {Info; State; Config}
gob::TypePtr DiffResponseType();              // {Diff *InstanceDiff; Error}
gob::TypePtr RefreshArgsType();               // {Info; State}
gob::TypePtr RefreshResponseType();           // {State; Error}
gob::TypePtr ImportStateArgsType();           // {Info; Id string}
gob::TypePtr ImportStateResponseType();       // {State []*InstanceState; Error}
gob::TypePtr ReadDataApplyArgsType();         // {Info; Diff}
gob::TypePtr ReadDataApplyResponseType();     // {State; Error}
gob::TypePtr ReadDataDiffArgsType();          // {Info; Config}
gob::TypePtr ReadDataDiffResponseType();      // {Diff; Error}
gob::TypePtr ValidateArgsType();              // {Config *ResourceConfig}
gob::TypePtr ValidateResponseType();          // {Warnings []string; Errors []*BasicError}
gob::TypePtr ValidateResourceArgsType();      // {Config *ResourceConfig; Type string}
gob::TypePtr ValidateResourceResponseType();  // {Warnings []string; Errors []*BasicError}

}  // namespace nv::plugin::netrpc::tf
