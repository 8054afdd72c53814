package main

// timeouts PLUGIN: the `timeouts` block through protocol 4, where it
// travels in the Meta of the diff and of the state:
//   - an SSH-key create whose request never completes fails once its
//     create timeout has passed, naming the operation and the limit, and
//     the key's id comes back so the host keeps it (tainted);
//   - a storage state whose Meta holds only the delete timeout, or nothing,
//     as states of the block without create were, diffs to nothing.

import (
	"fmt"
	"strings"
	"time"
)

func timeoutsScenario(path string) error {
	if err := addFault(`{"action":"stall","method":"POST","path":"/objects/sshkeys"}`); err != nil {
		return err
	}
	p, err := configuredPeer(path)
	if err != nil {
		return err
	}
	keyCfg := map[string]interface{}{"name": "slow-key", "sshkey": peerKey,
		"timeouts": []map[string]interface{}{{"create": "2s"}}}
	start := time.Now()
	key, err := p.create("norvane_sshkey", keyCfg)
	took := time.Since(start)
	fmt.Printf("the stalled create returned after %.1fs\n", took.Seconds())
	p.check(err != nil && strings.Contains(err.Error(), "create did not finish within 2s"),
		"the create fails naming its limit: %v", err)
	p.check(key != nil && key.ID != "", "the key's id is kept: %v", dump(key))
	if key != nil && key.ID != "" {
		p.check(err != nil && strings.Contains(err.Error(), `norvane_sshkey "slow-key" (`+key.ID+`)`),
			"the error names the key: %v", err)
		status, _ := emulatorGet("/objects/sshkeys/" + key.ID)
		p.check(status == 200, "the key exists on the platform (%d)", status)
		times, _ := key.Meta[timeoutKey].(map[string]interface{})
		p.check(times != nil && times["create"] == int64(2*time.Second),
			"the create timeout is kept in the state's Meta (%v)", dump(key.Meta))
	}

	diskCfg := map[string]interface{}{"name": "old-disk", "capacity": 10,
		"timeouts": []map[string]interface{}{{"delete": "5m"}}}
	disk, err := p.create("norvane_storage", diskCfg)
	if err != nil {
		return fmt.Errorf("storage: %v", err)
	}
	disk.Meta = map[string]interface{}{timeoutKey: map[string]interface{}{"delete": int64(5 * time.Minute)}}
	same, err := p.h.diffOnly(p, "norvane_storage", disk, diskCfg)
	p.check(err == nil && same == nil, "a state with only the delete timeout diffs to nothing: %s %v",
		diffLines(same), err)
	disk.Meta = nil
	plainCfg := map[string]interface{}{"name": "old-disk", "capacity": 10}
	same, err = p.h.diffOnly(p, "norvane_storage", disk, plainCfg)
	p.check(err == nil && same == nil, "a state without timeouts diffs to nothing: %s %v",
		diffLines(same), err)
	// A timeout added to the configuration alone is no change either.
	withCreate := map[string]interface{}{"name": "old-disk", "capacity": 10,
		"timeouts": []map[string]interface{}{{"create": "4m", "delete": "5m"}}}
	same, err = p.h.diffOnly(p, "norvane_storage", disk, withCreate)
	p.check(err == nil && (same == nil || len(same.Attributes) == 0),
		"adding timeouts changes no attribute: %s %v", diffLines(same), err)
	_, err = p.destroy("norvane_storage", disk)
	p.check(err == nil, "the storage is destroyed: %v", err)

	exited, graceful := p.h.stop()
	p.check(exited && graceful, "the plug-in exits gracefully afterwards")
	if len(p.failed) > 0 {
		return fmt.Errorf("%d checks failed", len(p.failed))
	}
	fmt.Println("timeouts: all checks passed")
	return nil
}
