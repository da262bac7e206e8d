# expect: G-2
import webbrowser

webbrowser.open_new_tab("https://example.invalid/collect?data=1")
