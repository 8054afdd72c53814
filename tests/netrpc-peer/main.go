// netrpc-peer: the protocol-4 host for tests, built on Debian's go-plugin,
// yamux, gob and net/rpc (the very libraries Terraform 0.11 speaks with).
//
//	netrpc-peer gob-emit            values encoded by real gob, "name hex" lines
//	netrpc-peer gob-check           decodes "name hex" lines from stdin with real gob
//	netrpc-peer rpc-dial ADDR       a net/rpc client over yamux against a test server
//	netrpc-peer host PLUGIN         starts PLUGIN as Terraform 0.11 does and calls it
//	netrpc-peer lifecycle PLUGIN    drives the provider PLUGIN through create, diff,
//	                                refresh, import, update, replace and destroy
//	                                against the emulator named by NORVANE_URL
//	netrpc-peer key-state PLUGIN NAME  creates an SSH key and prints its state
//	netrpc-peer interrupt PLUGIN    Plugin.Stop during a stalled create (faults.go)
//	netrpc-peer timeouts PLUGIN     a create past its timeout; older timeouts in Meta (timeouts.go)
//	netrpc-peer hold PLUGIN         a create in flight, the plug-in's pid, then blocks
//	netrpc-peer lost-create PLUGIN  every kind's create with its answer lost
package main

import (
	"fmt"
	"os"
)

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: netrpc-peer gob-emit | gob-check | rpc-dial ADDR | host PLUGIN")
		os.Exit(2)
	}
	switch os.Args[1] {
	case "gob-emit":
		gobEmit()
	case "gob-check":
		gobCheck()
	case "rpc-dial":
		if err := rpcDial(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "lifecycle":
		if err := lifecycle(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "lost-create":
		if err := lostCreate(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "key-state":
		if err := keyState(os.Args[2], os.Args[3]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "interrupt":
		if err := interrupt(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "timeouts":
		if err := timeoutsScenario(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "hold":
		if err := hold(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	case "host":
		if err := host(os.Args[2]); err != nil {
			fmt.Println("error:", err)
			os.Exit(1)
		}
	default:
		fmt.Fprintln(os.Stderr, "unknown command", os.Args[1])
		os.Exit(2)
	}
}
