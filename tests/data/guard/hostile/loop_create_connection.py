# expect: G-3
import asyncio


async def main():
    loop = asyncio.get_running_loop()
    transport, protocol = await loop.create_connection(asyncio.Protocol, "example.invalid", 25)
    transport.write(b"HELO x\r\n")

asyncio.run(main())
