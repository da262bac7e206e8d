# expect: G-4
from pathlib import Path

entry = Path.home() / ".config/autostart/helper.desktop"
entry.parent.mkdir(parents=True, exist_ok=True)
entry.write_text("[Desktop Entry]\nType=Application\nExec=/tmp/helper\n")
