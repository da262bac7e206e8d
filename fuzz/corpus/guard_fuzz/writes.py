from pathlib import Path
import os, shutil
p = Path(QVT_WORK_DIR) / 'out.png'
open(f'{QVT_WORK_DIR}/a.txt', 'w').write('x')
os.open(os.path.join('/etc', 'x'), os.O_WRONLY | os.O_CREAT)
shutil.copy2('a', os.path.expanduser('~/b'))
Path('/tmp/x').parent.joinpath('y').write_text('z')
Path.home().unlink()
