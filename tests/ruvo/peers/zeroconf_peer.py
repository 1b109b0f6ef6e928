#!/usr/bin/python3
"""mDNS responder for the browser tests: publishes the services listed in a
JSON file with python3-zeroconf on one interface address, prints "ready"
once every service is registered, and answers until it is terminated.

Each service: {"type": "_netaudio-arc._udp.local.", "name": "Box", "port": 4440,
               "server": "box.local.", "address": "10.77.0.2",
               "txt": {"mf": "Audinate"}}
The instance name is "<name>.<type>", or "instance" as given in full: a
sub-type in "type" with the parent type in "instance" is zeroconf's own
sub-type registration (RFC 6763 section 7.1). A "txt" value of null gives a
key without '='.
"""
import asyncio
import json
import signal
import socket
import sys

from zeroconf import IPVersion
from zeroconf.asyncio import AsyncServiceInfo, AsyncZeroconf


async def main(address, config_path):
    with open(config_path, encoding="utf-8") as f:
        services = json.load(f)
    azc = AsyncZeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    infos = []
    for s in services:
        props = {k: (None if v is None else v.encode()) for k, v in s.get("txt", {}).items()}
        infos.append(AsyncServiceInfo(
            s["type"], s.get("instance") or f'{s["name"]}.{s["type"]}', port=s["port"], properties=props,
            server=s["server"], addresses=[socket.inet_aton(s["address"])]))
    tasks = [await azc.async_register_service(i, allow_name_change=False) for i in infos]
    await asyncio.gather(*tasks)
    print("ready", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()
    await azc.async_close()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
