package main

// The protocol-4 structures as the host (Terraform 0.11) defines them. gob
// matches struct fields by name, so these copies are wire-identical.

type InstanceInfo struct {
	Id         string
	ModulePath []string
	Type       string
}

type EphemeralState struct {
	ConnInfo map[string]string
	Type     string
}

type InstanceState struct {
	ID         string
	Attributes map[string]string
	Ephemeral  EphemeralState
	Meta       map[string]interface{}
	Tainted    bool
}

type ResourceAttrDiff struct {
	Old         string
	New         string
	NewComputed bool
	NewRemoved  bool
	NewExtra    interface{}
	RequiresNew bool
	Sensitive   bool
	Type        byte
}

type InstanceDiff struct {
	Attributes     map[string]*ResourceAttrDiff
	Destroy        bool
	DestroyDeposed bool
	DestroyTainted bool
	Meta           map[string]interface{}
}

type ResourceConfig struct {
	ComputedKeys []string
	Raw          map[string]interface{}
	Config       map[string]interface{}
}

type ResourceType struct {
	Name            string
	Importable      bool
	SchemaAvailable bool
}

type DataSource struct {
	Name            string
	SchemaAvailable bool
}

type BasicError struct {
	Message string
}

type DiffArgs struct {
	Info   *InstanceInfo
	State  *InstanceState
	Config *ResourceConfig
}

type DiffResponse struct {
	Diff  *InstanceDiff
	Error *BasicError
}

type ValidateResponse struct {
	Warnings []string
	Errors   []*BasicError
}

type ImportStateResponse struct {
	State []*InstanceState
	Error *BasicError
}

type InputResponse struct {
	Config *ResourceConfig
	Error  *BasicError
}

// CtyType stands in for cty.Type, which travels as GobEncoder bytes.
type CtyType struct {
	Raw []byte
}

func (t *CtyType) GobDecode(b []byte) error {
	t.Raw = append([]byte(nil), b...)
	return nil
}

type Attribute struct {
	Type      CtyType
	Required  bool
	Optional  bool
	Computed  bool
	Sensitive bool
}

type Block struct {
	Attributes map[string]*Attribute
	BlockTypes map[string]*NestedBlock
}

type NestedBlock struct {
	Block
	Nesting            int
	MinItems, MaxItems int
}

type ProviderSchema struct {
	Provider      *Block
	ResourceTypes map[string]*Block
	DataSources   map[string]*Block
}

type GetSchemaResponse struct {
	Schema *ProviderSchema
	Error  *BasicError
}

type ApplyArgs struct {
	Info  *InstanceInfo
	State *InstanceState
	Diff  *InstanceDiff
}

type StateResponse struct {
	State *InstanceState
	Error *BasicError
}

type RefreshArgs struct {
	Info  *InstanceInfo
	State *InstanceState
}

type ImportStateArgs struct {
	Info *InstanceInfo
	Id   string
}

type ValidateResourceArgs struct {
	Config *ResourceConfig
	Type   string
}

type InputArgs struct {
	InputId uint32
	Config  *ResourceConfig
}

type ErrorResponse struct {
	Error *BasicError
}

type ReadDataDiffArgs struct {
	Info   *InstanceInfo
	Config *ResourceConfig
}

type ReadDataApplyArgs struct {
	Info *InstanceInfo
	Diff *InstanceDiff
}

// The attribute types of a diff (terraform.DiffAttrType).
const (
	diffAttrInput  byte = 1
	diffAttrOutput byte = 2
)

// What Terraform 0.11 writes for a value not known until apply.
const unknownValue = "74D93920-ED26-11E3-AC10-0800200C9A66"

// helper/schema's key for the timeouts in Meta.
const timeoutKey = "e2bfb730-ecaa-11e6-8f88-34363bc7c4c0"
