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

func (providerPlugin) Server(*plugin.MuxBroker) (interface{}, error) {
	return nil, fmt.Errorf("host only")
}
func (providerPlugin) Client(b *plugin.MuxBroker, c *rpc.Client) (interface{}, error) {
	dispensedBroker = b
	return c, nil
}

// dispensedBroker is the mux broker of the last dispensed provider: the
// host serves its UIInput through it during Input.
var dispensedBroker *plugin.MuxBroker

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

// hostSession is a started plug-in with its dispensed provider, and what the
// host captured of its output.
type hostSession struct {
	client   *plugin.Client
	rpc      plugin.ClientProtocol
	provider *rpc.Client
	stdout   *syncBuffer
	stderr   *syncBuffer
	logs     *syncBuffer
}

// startProvider starts the plug-in at path as Terraform 0.11 does (its
// handshake, netrpc only) and dispenses "provider".
func startProvider(path string) (*hostSession, error) {
	h := &hostSession{stdout: &syncBuffer{}, stderr: &syncBuffer{}, logs: &syncBuffer{}}
	h.client = plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig:  handshake,
		Plugins:          map[string]plugin.Plugin{"provider": providerPlugin{}, "provisioner": providerPlugin{}},
		Cmd:              exec.Command(path),
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolNetRPC},
		SyncStdout:       h.stdout,
		SyncStderr:       h.stderr,
		Logger:           hclog.New(&hclog.LoggerOptions{Output: h.logs, Level: hclog.Trace}),
	})
	var err error
	if h.rpc, err = h.client.Client(); err != nil {
		return nil, err
	}
	if err := h.rpc.Ping(); err != nil {
		return nil, fmt.Errorf("ping: %v", err)
	}
	raw, err := h.rpc.Dispense("provider")
	if err != nil {
		return nil, err
	}
	h.provider = raw.(*rpc.Client)
	return h, nil
}

// stop quits the plug-in as Terraform does and tells whether it exited by
// itself.
func (h *hostSession) stop() (exited, graceful bool) {
	h.client.Kill()
	return h.client.Exited(), !strings.Contains(h.logs.String(), "plugin failed to exit gracefully")
}

// host drives the toy plug-in through the calls its test expects.
func host(path string) error {
	h, err := startProvider(path)
	if err != nil {
		return err
	}
	provider := h.provider
	stdout, stderr := h.stdout, h.stderr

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

	_, err = h.rpc.Dispense("provisioner")
	fmt.Println("provisioner:", err)

	fmt.Println("stdout forwarded:", waitFor(func() bool { return strings.Contains(stdout.String(), "toy stdout line") }))
	fmt.Println("stderr forwarded:", waitFor(func() bool { return strings.Contains(stderr.String(), "toy stderr line") }))

	exited, graceful := h.stop()
	fmt.Println("exited:", exited)
	fmt.Println("graceful:", graceful)
	return nil
}
