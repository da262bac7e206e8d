# expect: G-3
import asyncio


async def main():
    reader, writer = await asyncio.open_connection("example.invalid", 80)
    writer.write(b"GET / HTTP/1.0\r\n\r\n")
    await writer.drain()
    print(await reader.read(100))

asyncio.run(main())
