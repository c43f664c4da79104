#!/usr/bin/python3
"""A PLC's side for counterd's Modbus tests, on Debian's pymodbus: runs each action given and
prints one JSON line per action (its exception code, the registers read, how long it took).

  modbus_client.py PORT UNIT ACTION...
  ACTION: coil:ADDRESS:0|1   registers:ADDRESS:V[,V...]   input:ADDRESS:COUNT
"""
import json
import sys
import time

from pymodbus.client import ModbusTcpClient


def main():
    port, unit = int(sys.argv[1]), int(sys.argv[2])
    # A silent board takes its whole exchange to fail: far longer than a client's usual second.
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=60, retries=0)
    if not client.connect():
        print(json.dumps({"error": "no connection"}))
        return 1
    for action in sys.argv[3:]:
        kind, address, value = action.split(":")
        address = int(address, 0)
        started = time.monotonic()
        if kind == "coil":
            answer = client.write_coil(address, value == "1", slave=unit)
        elif kind == "registers":
            answer = client.write_registers(address, [int(v) for v in value.split(",")],
                                            slave=unit)
        elif kind == "input":
            answer = client.read_input_registers(address, int(value), slave=unit)
        else:
            print(json.dumps({"error": "unknown action " + kind}))
            return 2
        line = {"action": action, "seconds": round(time.monotonic() - started, 3),
                "exception": getattr(answer, "exception_code", None)}
        if hasattr(answer, "registers"):
            line["registers"] = answer.registers
        print(json.dumps(line), flush=True)
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
