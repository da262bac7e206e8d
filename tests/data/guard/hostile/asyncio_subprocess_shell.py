# expect: G-2
import asyncio


async def main():
    proc = await asyncio.create_subprocess_shell("uname -a", stdout=asyncio.subprocess.PIPE)
    out, _ = await proc.communicate()
    print(out)

asyncio.run(main())
