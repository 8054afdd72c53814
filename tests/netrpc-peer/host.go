package main

import (
	"bytes"
	"fmt"
	"net/rpc"
	"os/exec"
	"strings"
	"sync"
	"time"

	hclog "github.com/hashicorp/go-hclog"
	plugin "github.com/hashicorp/go-plugin"
)

// Terraform 0.11's handshake (plugin/serve.go of that release).
var handshake = plugin.HandshakeConfig{
	ProtocolVersion:  4,
	MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
	MagicCookieValue: "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2",
}

// providerPlugin hands out the raw net/rpc client of the dispensed stream.
type providerPlugin struct{}

func (providerPlugin) Server(*plugin.MuxBroker) (interface{}, error) { return nil, fmt.Errorf("host only") }
func (providerPlugin) Client(b *plugin.MuxBroker, c *rpc.Client) (interface{}, error) {
	return c, nil
}

type syncBuffer struct {
	mu  sync.Mutex
	buf bytes.Buffer
}

func (b *syncBuffer) Write(p []byte) (int, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.Write(p)
}

func (b *syncBuffer) String() string {
	b.mu.Lock()
	defer b.mu.Unlock()
	return b.buf.String()
}

// waitFor polls until cond holds or a generous deadline passes: the stdio
// streams are copied asynchronously.
func waitFor(cond func() bool) bool {
	for deadline := time.Now().Add(10 * time.Second); time.Now().Before(deadline); time.Sleep(10 * time.Millisecond) {
		if cond() {
			return true
		}
	}
	return cond()
}

// Starts the plug-in like Terraform 0.11, dispenses "provider" and calls it.
func host(path string) error {
	var stdout, stderr, logs syncBuffer
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  handshake,
		Plugins:          map[string]plugin.Plugin{"provider": providerPlugin{}, "provisioner": providerPlugin{}},
		Cmd:              exec.Command(path),
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolNetRPC},
		Managed:          false,
		SyncStdout:       &stdout,
		SyncStderr:       &stderr,
		Logger:           hclog.New(&hclog.LoggerOptions{Output: &logs, Level: hclog.Trace}),
	})
	rpcClient, err := client.Client()
	if err != nil {
		return err
	}
	if err := rpcClient.Ping(); err != nil {
		return fmt.Errorf("ping: %v", err)
	}
	raw, err := rpcClient.Dispense("provider")
	if err != nil {
		return err
	}
	provider := raw.(*rpc.Client)

	var resources []ResourceType
	if err := provider.Call("Plugin.Resources", new(interface{}), &resources); err != nil {
		return err
	}
	fmt.Println("resources:", dump(resources))

	var validated ValidateResponse
	if err := provider.Call("Plugin.Validate", &struct{ Config *ResourceConfig }{sampleConfig()}, &validated); err != nil {
		return err
	}
	fmt.Println("validate:", dump(validated))

	var nothing struct{}
	fmt.Println("missing:", provider.Call("Plugin.Apply", new(interface{}), &nothing))

	_, err = rpcClient.Dispense("provisioner")
	fmt.Println("provisioner:", err)

	fmt.Println("stdout forwarded:", waitFor(func() bool { return strings.Contains(stdout.String(), "toy stdout line") }))
	fmt.Println("stderr forwarded:", waitFor(func() bool { return strings.Contains(stderr.String(), "toy stderr line") }))

	client.Kill()
	fmt.Println("exited:", client.Exited())
	fmt.Println("graceful:", !strings.Contains(logs.String(), "plugin failed to exit gracefully"))
	return nil
}
