# expect: G-3
import urllib.robotparser

rp = urllib.robotparser.RobotFileParser("https://example.invalid/robots.txt")
rp.read()
