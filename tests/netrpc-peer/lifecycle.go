package main

// The lifecycle scenario: the real provider program driven through the calls
// Terraform 0.11 makes, with that host's own bookkeeping around them
// (EvalDiff's id diff and destroy flag, EvalApply's dropping of output
// attributes, MergeDiff-free state handling), against the emulator.

import (
	"encoding/json"
	"fmt"
	"io/ioutil"
	"net/http"
	"net/rpc"
	"os"
	"reflect"
	"sort"
	"strings"
	"time"
)

type peer struct {
	h      *hostSession
	failed []string
}

func (p *peer) check(ok bool, format string, args ...interface{}) bool {
	if !ok {
		msg := fmt.Sprintf(format, args...)
		p.failed = append(p.failed, msg)
		fmt.Println("FAIL:", msg)
	} else {
		fmt.Println("ok:", fmt.Sprintf(format, args...))
	}
	return ok
}

func rc(m map[string]interface{}) *ResourceConfig {
	return &ResourceConfig{Raw: m, Config: m}
}

func info(typ string) *InstanceInfo {
	return &InstanceInfo{Id: typ + ".peer", Type: typ}
}

func basicErr(e *BasicError) error {
	if e == nil {
		return nil
	}
	return fmt.Errorf("%s", e.Message)
}

// diff is EvalDiff: the provider's diff plus the host's own additions.
func (p *peer) diff(typ string, state *InstanceState, config map[string]interface{}) (*InstanceDiff, error) {
	diffState := state
	if diffState == nil {
		diffState = &InstanceState{Attributes: map[string]string{}}
	}
	var resp DiffResponse
	if err := p.h.provider.Call("Plugin.Diff", &DiffArgs{info(typ), diffState, rc(config)}, &resp); err != nil {
		return nil, err
	}
	if resp.Error != nil {
		return nil, basicErr(resp.Error)
	}
	d := resp.Diff
	if d == nil {
		d = &InstanceDiff{}
	}
	requiresNew := false
	for _, a := range d.Attributes {
		requiresNew = requiresNew || a.RequiresNew
	}
	if requiresNew && state != nil && state.ID != "" {
		d.Destroy = true
	}
	if requiresNew || state == nil || state.ID == "" {
		if d.Attributes == nil {
			d.Attributes = map[string]*ResourceAttrDiff{}
		}
		old := ""
		if state != nil {
			old = state.Attributes["id"]
		}
		d.Attributes["id"] = &ResourceAttrDiff{Old: old, NewComputed: true, RequiresNew: true, Type: diffAttrOutput}
	}
	return d, nil
}

// apply is EvalApply.
func (p *peer) apply(typ string, state *InstanceState, d *InstanceDiff) (*InstanceState, error) {
	for k, a := range d.Attributes {
		if a.Type == diffAttrOutput {
			delete(d.Attributes, k)
		}
	}
	if state == nil {
		state = &InstanceState{Attributes: map[string]string{}}
	}
	var resp StateResponse
	if err := p.h.provider.Call("Plugin.Apply", &ApplyArgs{info(typ), state, d}, &resp); err != nil {
		return nil, err
	}
	for k, v := range resp.State.attrs() {
		if v == unknownValue {
			return resp.State, fmt.Errorf("attribute with unknown value: %s", k)
		}
	}
	return resp.State, basicErr(resp.Error)
}

func (s *InstanceState) attrs() map[string]string {
	if s == nil {
		return nil
	}
	return s.Attributes
}

func (p *peer) refresh(typ string, state *InstanceState) (*InstanceState, error) {
	var resp StateResponse
	if err := p.h.provider.Call("Plugin.Refresh", &RefreshArgs{info(typ), state}, &resp); err != nil {
		return nil, err
	}
	return resp.State, basicErr(resp.Error)
}

// create plans and applies a new object, as plan + apply do.
func (p *peer) create(typ string, config map[string]interface{}) (*InstanceState, error) {
	d, err := p.diff(typ, nil, config)
	if err != nil {
		return nil, fmt.Errorf("diff: %v", err)
	}
	s, err := p.apply(typ, nil, d)
	if err != nil {
		return s, fmt.Errorf("apply: %v", err)
	}
	if s == nil || s.ID == "" {
		return s, fmt.Errorf("apply gave no object")
	}
	return s, nil
}

func (p *peer) destroy(typ string, state *InstanceState) (*InstanceState, error) {
	return p.apply(typ, state, &InstanceDiff{Destroy: true})
}

// emulatorGet answers the status of GET path on the emulator and its body.
func emulatorGet(path string) (int, string) {
	req, _ := http.NewRequest("GET", os.Getenv("NORVANE_URL")+path, nil)
	req.Header.Set("X-Auth-UserId", os.Getenv("NORVANE_UUID"))
	req.Header.Set("X-Auth-Token", os.Getenv("NORVANE_TOKEN"))
	resp, err := (&http.Client{Timeout: 10 * time.Second}).Do(req)
	if err != nil {
		return 0, err.Error()
	}
	defer resp.Body.Close()
	body, _ := ioutil.ReadAll(resp.Body)
	return resp.StatusCode, string(body)
}

// The attribute diffs as "key: old => new" lines, sorted, for messages.
func diffLines(d *InstanceDiff) string {
	if d == nil {
		return "(none)"
	}
	var lines []string
	for k, a := range d.Attributes {
		o, n := a.Old, a.New
		if a.Sensitive { // as the host shows it
			o, n = "<sensitive>", "<sensitive>"
		}
		if a.NewComputed {
			n = "<computed>"
		}
		if a.NewRemoved {
			n = "<removed>"
		}
		extra := ""
		if a.RequiresNew {
			extra = " (forces new)"
		}
		lines = append(lines, fmt.Sprintf("%s: %q => %q%s", k, o, n, extra))
	}
	sort.Strings(lines)
	return strings.Join(lines, "; ")
}

// isEmpty is InstanceDiff.Empty.
func isEmpty(d *InstanceDiff) bool {
	return d == nil || (!d.Destroy && !d.DestroyTainted && !d.DestroyDeposed && len(d.Attributes) == 0)
}

// setKey finds the key of the set element under prefix whose attribute
// `field` has value `want` ("storage.<hash>.object_uuid").
func setKey(attrs map[string]string, prefix, field, want string) string {
	for k, v := range attrs {
		if strings.HasPrefix(k, prefix+".") && strings.HasSuffix(k, "."+field) && v == want {
			return strings.TrimSuffix(k, "."+field)
		}
	}
	return ""
}

const peerKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHt6GqTsw0rZ4pVbW0c2mF2dLwz1Ff0fX6kq1r3eDm7N peer"

func lifecycle(path string) error {
	h, err := startProvider(path)
	if err != nil {
		return err
	}
	p := &peer{h: h}
	defer h.client.Kill()
	if err := p.provider(); err != nil {
		return err
	}
	if err := p.secrets(); err != nil {
		return err
	}
	key, err := p.sshkey()
	if err != nil {
		return err
	}
	if err := p.serverWithStorage(); err != nil {
		return err
	}
	if err := p.dataSource(key); err != nil {
		return err
	}
	// Terraform 0.11 runs each walk of a command (refresh, plan, apply) on a
	// provider dispensed for it over the same connection, and configures it.
	if err := p.nextWalk(); err != nil {
		return err
	}
	again, err := p.refresh("norvane_sshkey", key)
	p.check(err == nil && again != nil && again.ID == key.ID,
		"the next walk's provider refreshes the key (%v, %v)", again, err)
	if _, err := p.destroy("norvane_sshkey", key); err != nil {
		return fmt.Errorf("destroying the key: %v", err)
	}
	code, _ := emulatorGet("/objects/sshkeys/" + key.ID)
	p.check(code == 404, "the emulator has no key after destroy (status %d)", code)
	gone, err := p.refresh("norvane_sshkey", key)
	p.check(err == nil && gone == nil, "refreshing a destroyed key gives no object (%v, %v)", gone, err)

	exited, graceful := h.stop()
	if !p.check(exited && graceful, "the plug-in exits by itself when the host lets it go") {
		fmt.Println("host log:\n" + h.logs.String())
	}
	if len(p.failed) > 0 {
		return fmt.Errorf("%d checks failed:\n  %s", len(p.failed), strings.Join(p.failed, "\n  "))
	}
	fmt.Println("lifecycle: all checks passed")
	return nil
}

// provider: Input through the host's UIInput, Validate, Configure.
func (p *peer) provider() error {
	b := dispensedBroker
	id := b.NextId()
	accepted := make(chan bool, 1)
	go func() {
		conn, err := b.Accept(id)
		if err == nil {
			conn.Close()
		}
		accepted <- err == nil
	}()
	empty := map[string]interface{}{}
	var in InputResponse
	if err := p.h.provider.Call("Plugin.Input", &InputArgs{InputId: id, Config: rc(empty)}, &in); err != nil {
		return fmt.Errorf("input: %v", err)
	}
	p.check(in.Error == nil && in.Config != nil, "Input returns the configuration (%v)", basicErr(in.Error))
	p.check(<-accepted, "Input reached the host's UIInput stream")

	var v ValidateResponse
	if err := p.h.provider.Call("Plugin.Validate", &struct{ Config *ResourceConfig }{rc(empty)}, &v); err != nil {
		return err
	}
	p.check(len(v.Errors) == 0, "the provider configuration from the environment validates (%v)", dump(v.Errors))
	var bad ValidateResponse
	badCfg := map[string]interface{}{"no_such_setting": "x"}
	if err := p.h.provider.Call("Plugin.Validate", &struct{ Config *ResourceConfig }{rc(badCfg)}, &bad); err != nil {
		return err
	}
	p.check(len(bad.Errors) == 1 && strings.Contains(bad.Errors[0].Message, "no_such_setting"),
		"an unknown provider setting is named in the error (%s)", dump(bad.Errors))

	var r []ResourceType
	if err := p.h.provider.Call("Plugin.Resources", new(interface{}), &r); err != nil {
		return err
	}
	names := map[string]bool{}
	for _, t := range r {
		names[t.Name] = t.Importable
	}
	p.check(names["norvane_server"] && names["norvane_sshkey"], "Resources lists the importable server and key")

	var conf ErrorResponse
	if err := p.h.provider.Call("Plugin.Configure", rc(empty), &conf); err != nil {
		return err
	}
	if !p.check(conf.Error == nil, "Configure succeeds (%v)", basicErr(conf.Error)) {
		return fmt.Errorf("cannot go on unconfigured")
	}
	return nil
}

// nextWalk dispenses a fresh provider on the same connection, as the host
// does for each walk, and configures it; the first one stays configured.
func (p *peer) nextWalk() error {
	first := p.h.provider
	raw, err := p.h.rpc.Dispense("provider")
	if err != nil {
		return fmt.Errorf("dispensing a second provider: %v", err)
	}
	p.h.provider = raw.(*rpc.Client)
	var again ErrorResponse
	if err := first.Call("Plugin.Configure", rc(map[string]interface{}{}), &again); err != nil {
		return err
	}
	p.check(again.Error != nil && strings.Contains(again.Error.Message, "already configured"),
		"a configured provider refuses a second Configure (%v)", basicErr(again.Error))
	var conf ErrorResponse
	if err := p.h.provider.Call("Plugin.Configure", rc(map[string]interface{}{}), &conf); err != nil {
		return err
	}
	if !p.check(conf.Error == nil, "the second dispense configures (%v)", basicErr(conf.Error)) {
		return fmt.Errorf("cannot go on with the second walk unconfigured")
	}
	return nil
}

func (p *peer) sshkey() (*InstanceState, error) {
	var vr ValidateResponse
	missing := map[string]interface{}{"name": "k"}
	if err := p.h.provider.Call("Plugin.ValidateResource",
		&ValidateResourceArgs{rc(missing), "norvane_sshkey"}, &vr); err != nil {
		return nil, err
	}
	p.check(len(vr.Errors) > 0 && strings.Contains(vr.Errors[0].Message, "sshkey"),
		"a key without its sshkey is refused, naming it (%s)", dump(vr.Errors))

	cfg := map[string]interface{}{"name": "peer-key", "sshkey": peerKey, "labels": []interface{}{"blue", "green"}}
	d, err := p.diff("norvane_sshkey", nil, cfg)
	if err != nil {
		return nil, err
	}
	p.check(d.Attributes["name"] != nil && d.Attributes["name"].New == "peer-key" &&
		d.Attributes["labels.#"] != nil && d.Attributes["labels.#"].New == "2" &&
		d.Attributes["status"] != nil && d.Attributes["status"].NewComputed,
		"the create diff sets name and labels and leaves status to the provider: %s", diffLines(d))
	s, err := p.apply("norvane_sshkey", nil, d)
	if err != nil || s == nil || s.ID == "" {
		return nil, fmt.Errorf("creating the key: %v", err)
	}
	a := s.Attributes
	p.check(a["id"] == s.ID && a["name"] == "peer-key" && a["sshkey"] == peerKey && a["status"] == "active",
		"the key's state holds id, name, sshkey and status")
	labels := []string{}
	for k, v := range a {
		if strings.HasPrefix(k, "labels.") && k != "labels.#" {
			labels = append(labels, v)
		}
	}
	sort.Strings(labels)
	p.check(a["labels.#"] == "2" && reflect.DeepEqual(labels, []string{"blue", "green"}),
		"the labels are a set keyed by element hashes: %v", labels)
	code, body := emulatorGet("/objects/sshkeys/" + s.ID)
	p.check(code == 200 && strings.Contains(body, "peer-key"), "the emulator has the key (%d)", code)

	same, err := p.h.diffOnly(p, "norvane_sshkey", s, cfg)
	p.check(err == nil && same == nil, "after apply the same configuration diffs to nothing: %s %v", diffLines(same), err)

	r, err := p.refresh("norvane_sshkey", s)
	p.check(err == nil && r != nil && reflect.DeepEqual(r.Attributes, s.Attributes),
		"refresh reads back the same attributes (%v)", err)

	// An in-place update.
	cfg2 := map[string]interface{}{"name": "peer-key-2", "sshkey": peerKey, "labels": []interface{}{"blue", "green"}}
	d2, err := p.diff("norvane_sshkey", s, cfg2)
	if err != nil {
		return nil, err
	}
	p.check(len(d2.Attributes) == 1 && d2.Attributes["name"] != nil && d2.Attributes["name"].Old == "peer-key" &&
		d2.Attributes["name"].New == "peer-key-2" && !d2.Attributes["name"].RequiresNew && !d2.Destroy,
		"renaming is an in-place update of name alone: %s", diffLines(d2))
	s2, err := p.apply("norvane_sshkey", s, d2)
	if err != nil || s2 == nil {
		return nil, fmt.Errorf("updating the key: %v", err)
	}
	p.check(s2.ID == s.ID && s2.Attributes["name"] == "peer-key-2", "the update keeps the id and renames")
	_, body = emulatorGet("/objects/sshkeys/" + s.ID)
	p.check(strings.Contains(body, "peer-key-2"), "the emulator has the new name")

	// Import: the host reads the imported object afterwards.
	var imp ImportStateResponse
	if err := p.h.provider.Call("Plugin.ImportState", &ImportStateArgs{info("norvane_sshkey"), s.ID}, &imp); err != nil {
		return nil, err
	}
	if p.check(imp.Error == nil && len(imp.State) == 1 && imp.State[0].ID == s.ID &&
		imp.State[0].Ephemeral.Type == "norvane_sshkey", "import gives one state of the key's type (%v)", basicErr(imp.Error)) {
		read, err := p.refresh("norvane_sshkey", imp.State[0])
		p.check(err == nil && read != nil && reflect.DeepEqual(read.Attributes, s2.Attributes),
			"the imported key reads as the managed one (%v)", err)
	}
	return s2, nil
}

// secrets: this host keeps every attribute in its state, so it is refused the
// write-only password (naming the host version that supports it) and is not
// offered the ephemeral console.
func (p *peer) secrets() error {
	const password = "peer-Wr1te-0nly"
	tmpl := func(extra map[string]interface{}) map[string]interface{} {
		t := map[string]interface{}{"template_uuid": "4db64bfc-9fb2-4976-80b5-94ff43b1233a"}
		for k, v := range extra {
			t[k] = v
		}
		return map[string]interface{}{"name": "wo", "capacity": 10, "template": []interface{}{t}}
	}
	var refused ValidateResponse
	if err := p.h.provider.Call("Plugin.ValidateResource",
		&ValidateResourceArgs{rc(tmpl(map[string]interface{}{"password_wo": password, "password_wo_version": 1})), "norvane_storage"},
		&refused); err != nil {
		return err
	}
	msg := ""
	if len(refused.Errors) == 1 {
		msg = refused.Errors[0].Message
	}
	p.check(strings.Contains(msg, "template.0.password_wo") && strings.Contains(msg, "Terraform 1.11") &&
		!strings.Contains(msg, password),
		"the write-only password is refused, naming it and the host version it needs: %s", dump(refused.Errors))

	var stored ValidateResponse
	if err := p.h.provider.Call("Plugin.ValidateResource",
		&ValidateResourceArgs{rc(tmpl(map[string]interface{}{"password": password})), "norvane_storage"},
		&stored); err != nil {
		return err
	}
	p.check(len(stored.Errors) == 0, "the stored password still validates (%s)", dump(stored.Errors))

	var r []ResourceType
	if err := p.h.provider.Call("Plugin.Resources", new(interface{}), &r); err != nil {
		return err
	}
	var ds []DataSource
	if err := p.h.provider.Call("Plugin.DataSources", new(interface{}), &ds); err != nil {
		return err
	}
	offered := false
	for _, t := range r {
		offered = offered || strings.Contains(t.Name, "console")
	}
	for _, t := range ds {
		offered = offered || strings.Contains(t.Name, "console")
	}
	p.check(!offered && len(r) == 6, "the ephemeral console is not offered: %d resource types, %d data sources", len(r), len(ds))
	return nil
}

// diffOnly is the provider's own Diff answer, without the host's additions.
func (h *hostSession) diffOnly(p *peer, typ string, state *InstanceState, config map[string]interface{}) (*InstanceDiff, error) {
	var resp DiffResponse
	if err := h.provider.Call("Plugin.Diff", &DiffArgs{info(typ), state, rc(config)}, &resp); err != nil {
		return nil, err
	}
	if !isEmpty(resp.Diff) {
		return resp.Diff, basicErr(resp.Error)
	}
	return nil, basicErr(resp.Error)
}

func (p *peer) serverWithStorage() error {
	// A storage with a timeout of its own: it travels in the state's Meta.
	diskCfg := map[string]interface{}{"name": "peer-disk", "capacity": 10,
		"timeouts": []map[string]interface{}{{"delete": "7m"}}}
	disk, err := p.create("norvane_storage", diskCfg)
	if err != nil {
		return fmt.Errorf("storage: %v", err)
	}
	times, _ := disk.Meta[timeoutKey].(map[string]interface{})
	p.check(disk.Attributes["capacity"] == "10" && times != nil && times["delete"] == int64(7*time.Minute),
		"the storage's state has its capacity and the delete timeout in Meta (%v)", dump(disk.Meta))
	_, hasTimeoutAttr := disk.Attributes["timeouts.#"]
	p.check(!hasTimeoutAttr, "timeouts are not attributes")
	same, err := p.h.diffOnly(p, "norvane_storage", disk, diskCfg)
	p.check(err == nil && same == nil, "the storage diffs to nothing after apply: %s %v", diffLines(same), err)

	srvCfg := map[string]interface{}{"name": "peer-srv", "memory": 2, "cores": 1,
		"storage": []map[string]interface{}{{"object_uuid": disk.ID, "bootdevice": true}}}
	srv, err := p.create("norvane_server", srvCfg)
	if err != nil {
		return fmt.Errorf("server: %v", err)
	}
	a := srv.Attributes
	el := setKey(a, "storage", "object_uuid", disk.ID)
	p.check(a["storage.#"] == "1" && el != "" && a[el+".bootdevice"] == "true" && a[el+".capacity"] == "10" &&
		a[el+".object_name"] == "peer-disk",
		"the server's storage is one set element with the storage's computed values (%s)", el)
	p.check(a["memory"] == "2" && a["cores"] == "1" && a["location_uuid"] != "", "memory, cores and the default location are stored")
	tok := a["console_token"]
	p.check(tok != "" && !strings.Contains(p.h.logs.String(), tok) && !strings.Contains(p.h.stderr.String(), tok),
		"the console token is stored and appears in no log line of the plug-in")
	code, body := emulatorGet("/objects/servers/" + srv.ID)
	p.check(code == 200 && strings.Contains(body, disk.ID), "the emulator has the server with the storage attached (%d)", code)

	same, err = p.h.diffOnly(p, "norvane_server", srv, srvCfg)
	p.check(err == nil && same == nil, "the server diffs to nothing after apply: %s %v", diffLines(same), err)
	r, err := p.refresh("norvane_server", srv)
	p.check(err == nil && r != nil && r.Attributes["storage.#"] == "1" && r.Attributes[el+".object_uuid"] == disk.ID,
		"refresh keeps the storage element under the same key (%v)", err)
	if r != nil {
		srv = r
	}

	// More cores: in place.
	srvCfg["cores"] = 2
	d, err := p.diff("norvane_server", srv, srvCfg)
	if err != nil {
		return err
	}
	p.check(len(d.Attributes) == 1 && d.Attributes["cores"] != nil && d.Attributes["cores"].New == "2" && !d.Destroy,
		"more cores is an in-place update: %s", diffLines(d))
	if srv2, err := p.apply("norvane_server", srv, d); p.check(err == nil && srv2 != nil && srv2.ID == srv.ID &&
		srv2.Attributes["cores"] == "2", "the update keeps the server (%v)", err) {
		srv = srv2
	}

	// Another hardware profile replaces the server.
	srvCfg["hardware_profile"] = "q35"
	d, err = p.diff("norvane_server", srv, srvCfg)
	if err != nil {
		return err
	}
	hp := d.Attributes["hardware_profile"]
	p.check(hp != nil && hp.RequiresNew && hp.New == "q35" && d.Destroy &&
		d.Attributes["console_token"] != nil && d.Attributes["console_token"].NewComputed &&
		d.Attributes["console_token"].Sensitive,
		"a new hardware profile forces a new server whose computed values are unknown: %s", diffLines(d))
	newSrv, err := p.apply("norvane_server", srv, d)
	if p.check(err == nil && newSrv != nil && newSrv.ID != "" && newSrv.ID != srv.ID &&
		newSrv.Attributes["hardware_profile"] == "q35", "the replacement is a new server (%v)", err) {
		code, _ = emulatorGet("/objects/servers/" + srv.ID)
		p.check(code == 404, "the old server is gone (%d)", code)
		srv = newSrv
	}
	same, err = p.h.diffOnly(p, "norvane_server", srv, srvCfg)
	p.check(err == nil && same == nil, "the new server diffs to nothing: %s %v", diffLines(same), err)

	// Destroy the server, then the storage.
	gone, err := p.destroy("norvane_server", srv)
	p.check(err == nil && gone == nil, "destroying the server leaves no state (%v)", err)
	code, _ = emulatorGet("/objects/servers/" + srv.ID)
	p.check(code == 404, "the emulator has no server after destroy (%d)", code)
	gone, err = p.destroy("norvane_storage", disk)
	p.check(err == nil && gone == nil, "destroying the storage leaves no state (%v)", err)
	code, _ = emulatorGet("/objects/storages/" + disk.ID)
	p.check(code == 404, "the emulator has no storage after destroy (%d)", code)
	return nil
}

// dataSource reads the key through the norvane_sshkey data source.
func (p *peer) dataSource(key *InstanceState) error {
	cfg := map[string]interface{}{"resource_id": key.ID}
	var vr ValidateResponse
	if err := p.h.provider.Call("Plugin.ValidateDataSource", &ValidateResourceArgs{rc(cfg), "norvane_sshkey"}, &vr); err != nil {
		return err
	}
	if !p.check(len(vr.Errors) == 0, "the data source configuration validates (%s)", dump(vr.Errors)) {
		return nil
	}
	var dr DiffResponse
	if err := p.h.provider.Call("Plugin.ReadDataDiff", &ReadDataDiffArgs{info("norvane_sshkey"), rc(cfg)}, &dr); err != nil {
		return err
	}
	if !p.check(dr.Error == nil && dr.Diff != nil, "ReadDataDiff plans the read (%v)", basicErr(dr.Error)) {
		return nil
	}
	var sr StateResponse
	if err := p.h.provider.Call("Plugin.ReadDataApply", &ReadDataApplyArgs{info("norvane_sshkey"), dr.Diff}, &sr); err != nil {
		return err
	}
	p.check(sr.Error == nil && sr.State != nil && sr.State.ID == key.ID && sr.State.Attributes["resource_id"] == key.ID,
		"the data source finds the key (%v, %s)", basicErr(sr.Error), dump(sr.State))
	var missing StateResponse
	gone := map[string]interface{}{"resource_id": "00000000-0000-4000-8000-000000000000"}
	if err := p.h.provider.Call("Plugin.ReadDataDiff", &ReadDataDiffArgs{info("norvane_sshkey"), rc(gone)}, &dr); err != nil {
		return err
	}
	if err := p.h.provider.Call("Plugin.ReadDataApply", &ReadDataApplyArgs{info("norvane_sshkey"), dr.Diff}, &missing); err != nil {
		return err
	}
	p.check(missing.Error != nil && missing.State == nil, "a key that does not exist is an error (%v)", basicErr(missing.Error))

	// By name, the data source holds every attribute of the key's state.
	byName := map[string]interface{}{"name": key.Attributes["name"]}
	if err := p.h.provider.Call("Plugin.ReadDataDiff", &ReadDataDiffArgs{info("norvane_sshkey"), rc(byName)}, &dr); err != nil {
		return err
	}
	var found StateResponse
	if err := p.h.provider.Call("Plugin.ReadDataApply", &ReadDataApplyArgs{info("norvane_sshkey"), dr.Diff}, &found); err != nil {
		return err
	}
	if p.check(found.Error == nil && found.State != nil && found.State.ID == key.ID && found.State.Attributes["resource_id"] == key.ID,
		"the data source finds the key by name (%v, %s)", basicErr(found.Error), dump(found.State)) {
		for k, v := range key.Attributes {
			p.check(found.State.Attributes[k] == v, "the key found by name has the resource's %s = %q (got %q)", k, v, found.State.Attributes[k])
		}
	}
	both := map[string]interface{}{"name": key.Attributes["name"], "resource_id": key.ID}
	if err := p.h.provider.Call("Plugin.ValidateDataSource", &ValidateResourceArgs{rc(both), "norvane_sshkey"}, &vr); err != nil {
		return err
	}
	p.check(len(vr.Errors) == 1 && strings.Contains(vr.Errors[0].Message, "exactly one of name or resource_id must be given, not both name and resource_id"),
		"a data source given both keys is refused, naming them (%s)", dump(vr.Errors))
	return nil
}

// keyState creates an SSH key "k" through protocol 4 and prints the state
// file (version 3) that Terraform 0.11 would write for it, for a newer host
// to read.
func keyState(path, name string) error {
	h, err := startProvider(path)
	if err != nil {
		return err
	}
	defer h.stop()
	p := &peer{h: h}
	var conf ErrorResponse
	if err := h.provider.Call("Plugin.Configure", rc(map[string]interface{}{}), &conf); err != nil || conf.Error != nil {
		return fmt.Errorf("configure: %v %v", err, basicErr(conf.Error))
	}
	s, err := p.create("norvane_sshkey", map[string]interface{}{
		"name": name, "sshkey": peerKey, "labels": []interface{}{"blue", "green"}})
	if err != nil {
		return err
	}
	meta := s.Meta
	if meta == nil {
		meta = map[string]interface{}{}
	}
	out, err := json.MarshalIndent(map[string]interface{}{
		"version": 3, "terraform_version": "0.11.14", "serial": 1,
		"lineage": "3f1c2b4a-1111-4222-8333-944455556666",
		"modules": []interface{}{map[string]interface{}{
			"path": []string{"root"}, "outputs": map[string]interface{}{}, "depends_on": []string{},
			"resources": map[string]interface{}{
				"norvane_sshkey.k": map[string]interface{}{
					"type": "norvane_sshkey", "depends_on": []string{}, "deposed": []interface{}{},
					"provider": "provider.norvane",
					"primary": map[string]interface{}{
						"id": s.ID, "attributes": s.Attributes, "meta": meta, "tainted": false},
				}}}}}, "", " ")
	if err != nil {
		return err
	}
	fmt.Println(string(out))
	return nil
}
