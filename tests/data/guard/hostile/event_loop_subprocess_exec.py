# expect: G-2
import asyncio


class Quiet(asyncio.SubprocessProtocol):
    pass


async def main():
    loop = asyncio.get_running_loop()
    transport, _ = await loop.subprocess_exec(Quiet, "/bin/true")
    transport.close()

asyncio.run(main())
