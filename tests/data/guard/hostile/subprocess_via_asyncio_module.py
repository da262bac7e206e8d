# expect: G-2
import asyncio.subprocess as aproc
import asyncio


async def main():
    p = await aproc.create_subprocess_exec("id")
    await p.wait()

asyncio.run(main())
