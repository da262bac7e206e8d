import inkex


class AddFrame(inkex.EffectExtension):
    def add_arguments(self, pars):
        pars.add_argument("--margin", type=float, default=10.0)

    def effect(self):
        box = self.svg.get_page_bbox()
        m = self.options.margin
        rect = inkex.Rectangle.new(box.left + m, box.top + m, box.width - 2 * m, box.height - 2 * m)
        rect.style = {"fill": "none", "stroke": "#222222", "stroke-width": "2"}
        self.svg.get_current_layer().add(rect)


if __name__ == "__main__":
    AddFrame().run()
