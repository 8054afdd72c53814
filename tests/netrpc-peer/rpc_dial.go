package main

import (
	"fmt"
	"net"
	"net/rpc"
	"strings"

	"github.com/hashicorp/yamux"
)

// Calls the "Toy" service of the C++ test server (tests/unit/netrpc) and
// prints one line per result.
func rpcDial(addr string) error {
	conn, err := net.Dial("tcp", addr)
	if err != nil {
		return err
	}
	session, err := yamux.Client(conn, nil)
	if err != nil {
		return err
	}
	defer session.Close()
	stream, err := session.Open()
	if err != nil {
		return err
	}
	client := rpc.NewClient(stream)
	defer client.Close()

	var echoed ResourceConfig
	if err := client.Call("Toy.Echo", sampleConfig(), &echoed); err != nil {
		return err
	}
	fmt.Println("echo:", dump(&echoed))

	for _, name := range []string{"Toy.Fail", "Toy.Nope", "Nope.Call", "NoDot"} {
		var reply struct{}
		err := client.Call(name, "x", &reply)
		fmt.Printf("%s: %v\n", name, err)
	}

	// A call that the server holds until a later call releases it: the
	// replies come back in the opposite order.
	var waited, released string
	wait := client.Go("Toy.Wait", "w", &waited, nil)
	if err := client.Call("Toy.Release", "r", &released); err != nil {
		return err
	}
	<-wait.Done
	if wait.Error != nil {
		return wait.Error
	}
	fmt.Println("out of order:", released, waited)

	// More than a window each way.
	big := strings.Repeat("0123456789abcdef", 40000)
	var bigBack string
	if err := client.Call("Toy.Big", big, &bigBack); err != nil {
		return err
	}
	fmt.Println("big:", len(bigBack), bigBack == big+big)
	return nil
}
