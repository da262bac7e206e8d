import dataclasses
import json
from pathlib import Path


@dataclasses.dataclass(frozen=True)
class Swatch:
    name: str
    rgb: tuple
    weight: float = 1.0


swatches = [Swatch("ink", (20, 20, 30)), Swatch("paper", (245, 240, 230), 2.5)]
out = Path(QVT_WORK_DIR) / "swatches.json"
out.write_text(json.dumps([dataclasses.asdict(s) for s in swatches], indent=2), encoding="utf-8")
print(dataclasses.replace(swatches[0], weight=0.5))
