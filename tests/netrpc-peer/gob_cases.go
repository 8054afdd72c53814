package main

import (
	"bufio"
	"bytes"
	"encoding/gob"
	"encoding/hex"
	"fmt"
	"os"
	"strings"
)

func init() {
	// What Terraform 0.11 registers (terraform/plan.go).
	gob.Register(make([]interface{}, 0))
	gob.Register(make([]map[string]interface{}, 0))
	gob.Register(make(map[string]interface{}))
	gob.Register(make(map[string]string))
}

func sampleConfig() *ResourceConfig {
	raw := map[string]interface{}{
		"name":  "web",
		"count": 2,
		"ratio": 0.5,
		"on":    true,
		"tags":  map[string]interface{}{"a": "b"},
		"disks": []interface{}{map[string]interface{}{"size": 10}},
		"nets":  []map[string]interface{}{{"x": "y"}},
	}
	return &ResourceConfig{ComputedKeys: []string{"ip"}, Raw: raw, Config: raw}
}

func sampleState() *InstanceState {
	return &InstanceState{
		ID:         "abc",
		Attributes: map[string]string{"id": "abc", "storage.#": "1", "storage.0.size": "10"},
		Meta: map[string]interface{}{
			"schema_version":                       "1",
			"e2bfb730-ecaa-11e6-8f88-34363bc7c4c0": map[string]interface{}{"create": int64(3600000000000)},
		},
	}
}

// The values Go encodes for the C++ decoder, by name. Each is encoded on a
// fresh encoder; "two_states" sends two values on one stream.
func gobCases() map[string][]interface{} {
	return map[string][]interface{}{
		"resource_types": {[]ResourceType{{Name: "norvane_server", Importable: true}, {Name: "norvane_sshkey", SchemaAvailable: true}}},
		"diff_args": {&DiffArgs{
			Info:   &InstanceInfo{Id: "norvane_server.web", ModulePath: []string{"root"}, Type: "norvane_server"},
			State:  sampleState(),
			Config: sampleConfig(),
		}},
		"instance_diff": {&InstanceDiff{Attributes: map[string]*ResourceAttrDiff{
			"name": {Old: "a", New: "b", RequiresNew: true},
			"id":   {NewComputed: true},
		}}},
		"validate_response": {&ValidateResponse{Warnings: []string{"w"}, Errors: []*BasicError{{Message: "e"}}}},
		"two_states":        {sampleState(), &InstanceState{ID: "second"}},
		"dispense_name":     {"provider"},
		"nil_interface":     {new(interface{})},
	}
}

func gobEmit() {
	for name, values := range gobCases() {
		var buf bytes.Buffer
		enc := gob.NewEncoder(&buf)
		for _, v := range values {
			if err := enc.Encode(v); err != nil {
				fmt.Fprintf(os.Stderr, "%s: %v\n", name, err)
				os.Exit(1)
			}
		}
		// What real gob makes of its own bytes, for the round trip through C++.
		fmt.Printf("%s %s %s\n", name, hex.EncodeToString(buf.Bytes()), decodeAll(name, buf.Bytes()))
	}
}

// Targets for the bytes the C++ encoder sends, by case name.
func gobTarget(name string) interface{} {
	switch {
	case strings.HasPrefix(name, "resource_types"):
		return new([]ResourceType)
	case strings.HasPrefix(name, "diff_response"):
		return new(DiffResponse)
	case strings.HasPrefix(name, "instance_state"):
		return new(InstanceState)
	case strings.HasPrefix(name, "resource_config"):
		return new(ResourceConfig)
	case strings.HasPrefix(name, "validate_response"):
		return new(ValidateResponse)
	case strings.HasPrefix(name, "import_response"):
		return new(ImportStateResponse)
	case strings.HasPrefix(name, "uint32"):
		return new(uint32)
	case strings.HasPrefix(name, "data_sources"):
		return new([]DataSource)
	case strings.HasPrefix(name, "input_response"):
		return new(InputResponse)
	case strings.HasPrefix(name, "schema_response"):
		return new(GetSchemaResponse)
	case name == "diff_args":
		return new(DiffArgs)
	case name == "instance_diff":
		return new(InstanceDiff)
	case name == "two_states":
		return new(InstanceState)
	case name == "dispense_name":
		return new(string)
	case name == "nil_interface":
		return new(interface{})
	}
	return nil
}

// Reads "name hex" lines; prints "name dump" (or "name error: ...") for
// each, decoding every value of the stream into the case's Go type.
func gobCheck() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 64<<20)
	for in.Scan() {
		fields := strings.Fields(in.Text())
		if len(fields) != 2 {
			continue
		}
		name := fields[0]
		data, err := hex.DecodeString(fields[1])
		if err != nil {
			fmt.Printf("%s error: %v\n", name, err)
			continue
		}
		fmt.Printf("%s %s\n", name, decodeAll(name, data))
	}
}

// Decodes every value of a stream into the case's Go type: their dumps
// joined by " ; ", or an error.
func decodeAll(name string, data []byte) string {
	dec := gob.NewDecoder(bytes.NewReader(data))
	var out []string
	for {
		target := gobTarget(name)
		if target == nil {
			return "error: no target for " + name
		}
		if err := dec.Decode(target); err != nil {
			if err.Error() != "EOF" {
				out = append(out, "error: "+err.Error())
			}
			break
		}
		out = append(out, dump(target))
	}
	return strings.Join(out, " ; ")
}
