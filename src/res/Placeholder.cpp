// Replaced by the dialog templates and their renderer.
