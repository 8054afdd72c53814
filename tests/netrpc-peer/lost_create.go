package main

// The lost-create scenario: for every resource type, the emulator drops the
// connection after it has carried out the create. Through protocol 4 the
// provider must send the create once, find the object it made, keep it in
// the state, and diff to nothing afterwards.

import (
	"bytes"
	"encoding/json"
	"fmt"
	"net/http"
	"os"
	"sort"
	"strings"
	"time"
)

// emulatorControl calls a control endpoint of the emulator.
func emulatorControl(method, path string, body interface{}) (int, []byte, error) {
	var rd *bytes.Reader
	if body != nil {
		b, _ := json.Marshal(body)
		rd = bytes.NewReader(b)
	} else {
		rd = bytes.NewReader(nil)
	}
	req, err := http.NewRequest(method, os.Getenv("NORVANE_URL")+"/_emulator"+path, rd)
	if err != nil {
		return 0, nil, err
	}
	resp, err := (&http.Client{Timeout: 10 * time.Second}).Do(req)
	if err != nil {
		return 0, nil, err
	}
	defer resp.Body.Close()
	var buf bytes.Buffer
	buf.ReadFrom(resp.Body)
	return resp.StatusCode, buf.Bytes(), nil
}

type journalEntry struct {
	Method string `json:"method"`
	Path   string `json:"path"`
	Status int    `json:"status"`
}

func journal() ([]journalEntry, error) {
	_, body, err := emulatorControl("GET", "/journal", nil)
	if err != nil {
		return nil, err
	}
	var j struct {
		Entries []journalEntry `json:"entries"`
	}
	return j.Entries, json.Unmarshal(body, &j)
}

// objects lists a collection's objects, the seeded public network left out.
func objects(collection string) ([]string, error) {
	code, body := emulatorGet("/objects/" + collection)
	if code != 200 {
		return nil, fmt.Errorf("list %s: %d %s", collection, code, body)
	}
	var list map[string]map[string]map[string]interface{}
	if err := json.Unmarshal([]byte(body), &list); err != nil {
		return nil, err
	}
	var out []string
	for _, m := range list {
		for uuid, props := range m {
			if pub, _ := props["public_net"].(bool); !pub {
				out = append(out, uuid)
			}
		}
	}
	sort.Strings(out)
	return out, nil
}

func lostCreate(path string) error {
	h, err := startProvider(path)
	if err != nil {
		return err
	}
	defer h.client.Kill()
	p := &peer{h: h}
	var conf ErrorResponse
	if err := h.provider.Call("Plugin.Configure", rc(map[string]interface{}{}), &conf); err != nil || conf.Error != nil {
		return fmt.Errorf("configure: %v %v", err, basicErr(conf.Error))
	}
	labels := []interface{}{"p4", "lost"}
	kinds := []struct {
		typ, collection string
		config          map[string]interface{}
	}{
		{"norvane_sshkey", "sshkeys", map[string]interface{}{"name": "p4-lost", "sshkey": peerKey, "labels": labels}},
		{"norvane_storage", "storages", map[string]interface{}{"name": "p4-lost", "capacity": 10, "labels": labels}},
		{"norvane_network", "networks", map[string]interface{}{"name": "p4-lost", "labels": labels}},
		{"norvane_ipv4", "ips", map[string]interface{}{"name": "p4-lost", "labels": labels}},
		{"norvane_ipv6", "ips", map[string]interface{}{"name": "p4-lost", "labels": labels}},
		{"norvane_server", "servers", map[string]interface{}{"name": "p4-lost", "memory": 2, "cores": 1, "labels": labels}},
	}
	// The table against the types the provider offers: a type added later
	// fails here until it has its row, instead of going untested.
	var offered []ResourceType
	if err := h.provider.Call("Plugin.Resources", new(interface{}), &offered); err != nil {
		return fmt.Errorf("resources: %v", err)
	}
	rows := map[string]bool{}
	for _, k := range kinds {
		rows[k.typ] = true
	}
	for _, t := range offered {
		p.check(rows[t.Name], "%s, offered by the provider, has a row in this table", t.Name)
		delete(rows, t.Name)
	}
	for typ := range rows {
		p.check(false, "%s has a row in this table but the provider does not offer it", typ)
	}
	for _, k := range kinds {
		code, body, err := emulatorControl("POST", "/faults", map[string]interface{}{
			"action": "drop", "method": "POST", "path": "/objects/" + k.collection, "when": "after"})
		if err != nil || code != 201 {
			return fmt.Errorf("adding the fault: %v %d %s", err, code, body)
		}
		before, err := journal()
		if err != nil {
			return err
		}
		s, err := p.create(k.typ, k.config)
		if !p.check(err == nil && s != nil && s.ID != "", "%s: the create whose answer was lost succeeds (%v)", k.typ, err) {
			continue
		}
		after, err := journal()
		if err != nil {
			return err
		}
		posts := 0
		for _, e := range after[len(before):] {
			if e.Method == "POST" && e.Path == "/objects/"+k.collection {
				posts++
			}
		}
		p.check(posts == 1, "%s: the API got the create once (%d)", k.typ, posts)
		have, err := objects(k.collection)
		p.check(err == nil && len(have) == 1 && have[0] == s.ID,
			"%s: exactly one object exists, the one in the state (%v, %s, %v)", k.typ, have, s.ID, err)
		same, err := p.h.diffOnly(p, k.typ, s, k.config)
		p.check(err == nil && same == nil, "%s: it diffs to nothing afterwards: %s %v", k.typ, diffLines(same), err)
		gone, err := p.destroy(k.typ, s)
		p.check(err == nil && gone == nil, "%s: destroy (%v)", k.typ, err)
		have, _ = objects(k.collection)
		p.check(len(have) == 0, "%s: nothing is left (%v)", k.typ, have)
	}
	if !strings.Contains(h.stderr.String()+h.logs.String(), "found on the platform as") {
		p.check(false, "the take-over is logged at WARN")
	}
	if len(p.failed) > 0 {
		return fmt.Errorf("%d checks failed:\n  %s", len(p.failed), strings.Join(p.failed, "\n  "))
	}
	fmt.Println("lost-create: all checks passed")
	return nil
}
