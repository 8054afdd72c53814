package main

// Scenarios of a host that is interrupted or dies while the provider waits:
//
//	interrupt PLUGIN  an SSH-key create whose request never completes, then
//	                  Plugin.Stop as Terraform 0.11 sends it on Ctrl-C: the
//	                  Apply must return promptly, interrupted, with the id
//	hold PLUGIN       an SSH-key create whose answer the emulator holds; prints
//	                  the plug-in's pid and blocks, for the test to kill us

import (
	"bytes"
	"encoding/json"
	"fmt"
	"net/http"
	"os"
	"strings"
	"time"
)

// addFault installs one fault rule (JSON) in the emulator.
func addFault(rule string) error {
	code, body, err := emulatorControl("POST", "/faults", json.RawMessage(rule))
	if err != nil {
		return err
	}
	if code >= 300 {
		return fmt.Errorf("POST /faults: status %d: %s", code, body)
	}
	return nil
}

// waitForRequest polls the journal until a request of `method` on a path
// starting with `prefix` shows up.
func waitForRequest(method, prefix string) bool {
	for deadline := time.Now().Add(30 * time.Second); time.Now().Before(deadline); time.Sleep(50 * time.Millisecond) {
		req, _ := http.NewRequest("GET", os.Getenv("NORVANE_URL")+"/_emulator/journal", nil)
		resp, err := (&http.Client{Timeout: 10 * time.Second}).Do(req)
		if err != nil {
			continue
		}
		var buf bytes.Buffer
		buf.ReadFrom(resp.Body)
		resp.Body.Close()
		if strings.Contains(buf.String(), `"method":"`+method+`","path":"`+prefix) {
			return true
		}
	}
	return false
}

type applied struct {
	state *InstanceState
	err   error
	at    time.Time
}

func configuredPeer(path string) (*peer, error) {
	h, err := startProvider(path)
	if err != nil {
		return nil, err
	}
	var conf ErrorResponse
	if err := h.provider.Call("Plugin.Configure", rc(map[string]interface{}{}), &conf); err != nil || conf.Error != nil {
		return nil, fmt.Errorf("configure: %v %v", err, basicErr(conf.Error))
	}
	return &peer{h: h}, nil
}

func (p *peer) createInBackground(name string) chan applied {
	done := make(chan applied, 1)
	go func() {
		s, err := p.create("norvane_sshkey", map[string]interface{}{"name": name, "sshkey": peerKey})
		done <- applied{s, err, time.Now()}
	}()
	return done
}

func interrupt(path string) error {
	if err := addFault(`{"action":"stall","method":"POST","path":"/objects/sshkeys"}`); err != nil {
		return err
	}
	p, err := configuredPeer(path)
	if err != nil {
		return err
	}
	done := p.createInBackground("stalled-key")
	p.check(waitForRequest("GET", "/requests/"), "the create waits for its request")
	time.Sleep(500 * time.Millisecond)
	stopped := time.Now()
	var stop ErrorResponse
	err = p.h.provider.Call("Plugin.Stop", new(interface{}), &stop)
	p.check(err == nil && stop.Error == nil, "Plugin.Stop answers: %v %v", err, basicErr(stop.Error))
	var got applied
	select {
	case got = <-done:
	case <-time.After(60 * time.Second):
		return fmt.Errorf("Apply did not return within 60 s of Plugin.Stop")
	}
	took := got.at.Sub(stopped)
	fmt.Printf("apply returned %.1fs after the stop\n", took.Seconds())
	p.check(took < 15*time.Second, "Apply returned within 15 s of the stop (%.1fs)", took.Seconds())
	p.check(got.err != nil && strings.Contains(got.err.Error(), "interrupted while waiting for request"),
		"Apply fails as interrupted: %v", got.err)
	p.check(got.state != nil && got.state.ID != "", "the new key's id is kept: %v", got.state)
	if got.state != nil && got.state.ID != "" {
		p.check(got.err != nil && strings.Contains(got.err.Error(), `norvane_sshkey "stalled-key" (`+got.state.ID+`)`),
			"the error names the key: %v", got.err)
	}
	exited, graceful := p.h.stop()
	p.check(exited && graceful, "the plug-in exits gracefully afterwards")
	if len(p.failed) > 0 {
		return fmt.Errorf("%d checks failed", len(p.failed))
	}
	fmt.Println("interrupt: all checks passed")
	return nil
}

func hold(path string) error {
	if err := addFault(`{"action":"delay","method":"POST","path":"/objects/sshkeys","seconds":120}`); err != nil {
		return err
	}
	p, err := configuredPeer(path)
	if err != nil {
		return err
	}
	p.createInBackground("held-key")
	if !waitForRequest("POST", "/objects/sshkeys") {
		return fmt.Errorf("the create never reached the emulator")
	}
	fmt.Printf("plugin pid: %d\n", p.h.client.ReattachConfig().Pid)
	os.Stdout.Sync()
	select {}
}
